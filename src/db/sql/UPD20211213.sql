-- Step 1.7: feature names of the ZEPRA 2021 and later releases.
-- From 2021 on every product is licensed under one feature "ZP21_<product>_JPN".
-- Each existing product gets its new feature name mapped, and usage records
-- already stored under it are re-labelled. The products themselves exist
-- already, so no PRODUCT rows here. Safe to run again.

-- ZEPRA
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_BASE_JPN','ZEPRA');
update LM_LOG set PRODUCT='ZEPRA' where PRODUCTCODE='ZP21_BASE_JPN';

-- ZEPRA Lite
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_LITE_JPN','ZEPRA Lite');
update LM_LOG set PRODUCT='ZEPRA Lite' where PRODUCTCODE='ZP21_LITE_JPN';

-- ZEPRA Viewer
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_VIEWER_JPN','ZEPRA Viewer');
update LM_LOG set PRODUCT='ZEPRA Viewer' where PRODUCTCODE='ZP21_VIEWER_JPN';

-- ZEPRA Pro
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_PRO_JPN','ZEPRA Pro');
update LM_LOG set PRODUCT='ZEPRA Pro' where PRODUCTCODE='ZP21_PRO_JPN';

-- ZEPRA Draft
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_DRAFT_JPN','ZEPRA Draft');
update LM_LOG set PRODUCT='ZEPRA Draft' where PRODUCTCODE='ZP21_DRAFT_JPN';

-- ZEPRA Sheet
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_SHEET_JPN','ZEPRA Sheet');
update LM_LOG set PRODUCT='ZEPRA Sheet' where PRODUCTCODE='ZP21_SHEET_JPN';

-- ZEPRA CAM
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_CAM_JPN','ZEPRA CAM');
update LM_LOG set PRODUCT='ZEPRA CAM' where PRODUCTCODE='ZP21_CAM_JPN';

-- ZEPRA Mold
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_MOLD_JPN','ZEPRA Mold');
update LM_LOG set PRODUCT='ZEPRA Mold' where PRODUCTCODE='ZP21_MOLD_JPN';

-- ZEPRA Render
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_RENDER_JPN','ZEPRA Render');
update LM_LOG set PRODUCT='ZEPRA Render' where PRODUCTCODE='ZP21_RENDER_JPN';

-- ZEPRA Analysis
update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZP21_ANALYSIS_JPN','ZEPRA Analysis');
update LM_LOG set PRODUCT='ZEPRA Analysis' where PRODUCTCODE='ZP21_ANALYSIS_JPN';
