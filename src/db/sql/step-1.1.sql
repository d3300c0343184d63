-- Step 1.1: product ZEPRA Pro.
-- Registers the product, maps its feature names and re-labels usage
-- records already stored under these feature names. Safe to run again.

-- ZEPRA Pro
update or insert into PRODUCT(PRODUCT) values('ZEPRA Pro');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_PRO_JPN','ZEPRA Pro');
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_PRO_ENG','ZEPRA Pro');
update LM_LOG set PRODUCT='ZEPRA Pro' where PRODUCTCODE='ZEPRA_PRO_JPN';
update LM_LOG set PRODUCT='ZEPRA Pro' where PRODUCTCODE='ZEPRA_PRO_ENG';
