-- Step 1.5: products ZEPRA Mold and ZEPRA Render.
-- For each product: the product row, its feature names, and the re-labelling
-- of usage records already stored under these feature names. Safe to run again.

-- ZEPRA Mold
update or insert into PRODUCT(PRODUCT) values('ZEPRA Mold');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_MOLD_JPN','ZEPRA Mold');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_MOLD_ENG','ZEPRA Mold');
update LM_LOG set PRODUCT='ZEPRA Mold' where PRODUCTCODE='ZEPRA_MOLD_JPN';
update LM_LOG set PRODUCT='ZEPRA Mold' where PRODUCTCODE='ZEPRA_MOLD_ENG';

-- ZEPRA Render
update or insert into PRODUCT(PRODUCT) values('ZEPRA Render');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_RENDER_JPN','ZEPRA Render');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_RENDER_ENG','ZEPRA Render');
update LM_LOG set PRODUCT='ZEPRA Render' where PRODUCTCODE='ZEPRA_RENDER_JPN';
update LM_LOG set PRODUCT='ZEPRA Render' where PRODUCTCODE='ZEPRA_RENDER_ENG';
