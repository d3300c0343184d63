-- Step 1.4: products ZEPRA Draft, ZEPRA Sheet and ZEPRA CAM.
-- For each product: the product row, its feature names, and the re-labelling
-- of usage records already stored under these feature names. Safe to run again.

-- ZEPRA Draft
update or insert into PRODUCT(PRODUCT) values('ZEPRA Draft');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_DRAFT_JPN','ZEPRA Draft');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_DRAFT_ENG','ZEPRA Draft');
update LM_LOG set PRODUCT='ZEPRA Draft' where PRODUCTCODE='ZEPRA_DRAFT_JPN';
update LM_LOG set PRODUCT='ZEPRA Draft' where PRODUCTCODE='ZEPRA_DRAFT_ENG';

-- ZEPRA Sheet
update or insert into PRODUCT(PRODUCT) values('ZEPRA Sheet');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_SHEET_JPN','ZEPRA Sheet');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_SHEET_ENG','ZEPRA Sheet');
update LM_LOG set PRODUCT='ZEPRA Sheet' where PRODUCTCODE='ZEPRA_SHEET_JPN';
update LM_LOG set PRODUCT='ZEPRA Sheet' where PRODUCTCODE='ZEPRA_SHEET_ENG';

-- ZEPRA CAM
update or insert into PRODUCT(PRODUCT) values('ZEPRA CAM');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_CAM_JPN','ZEPRA CAM');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_CAM_ENG','ZEPRA CAM');
update LM_LOG set PRODUCT='ZEPRA CAM' where PRODUCTCODE='ZEPRA_CAM_JPN';
update LM_LOG set PRODUCT='ZEPRA CAM' where PRODUCTCODE='ZEPRA_CAM_ENG';
