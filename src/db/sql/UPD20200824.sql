-- Step 1.6: product ZEPRA Analysis.
-- The product row, its feature names, and the re-labelling of usage records
-- already stored under these feature names. Safe to run again.

-- ZEPRA Analysis
update or insert into PRODUCT(PRODUCT) values('ZEPRA Analysis');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_ANALYSIS_JPN','ZEPRA Analysis');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_ANALYSIS_ENG','ZEPRA Analysis');
update LM_LOG set PRODUCT='ZEPRA Analysis' where PRODUCTCODE='ZEPRA_ANALYSIS_JPN';
update LM_LOG set PRODUCT='ZEPRA Analysis' where PRODUCTCODE='ZEPRA_ANALYSIS_ENG';
