-- Step 1.10: feature names and product display names at the licence manager's
-- full length of 30 characters (toolbox names such as
-- Image_Acquisition_Toolbox are longer than 20). Every column that holds one
-- is widened; SUMMARY_VIEW, the indexes on PRODUCT and the triggers follow
-- the columns. Rows stored before keep the names as they were cut.
--
-- Firebird refuses to change the type of a primary-key column, so the keys of
-- PRODUCTLIST and PRODUCT are dropped and made again around the change, all in
-- the step's one transaction.

ALTER TABLE LM_LOG ALTER COLUMN PRODUCTCODE TYPE VARCHAR(30);
ALTER TABLE LM_LOG ALTER COLUMN PRODUCT TYPE VARCHAR(30);
ALTER TABLE LOG_SUMMARY ALTER COLUMN PRODUCTCODE TYPE VARCHAR(30);
ALTER TABLE LOG_SUMMARY ALTER COLUMN PRODUCT TYPE VARCHAR(30);

ALTER TABLE PRODUCTLIST DROP CONSTRAINT PK_PRODUCTLIST;
ALTER TABLE PRODUCTLIST ALTER COLUMN CODE TYPE VARCHAR(30);
ALTER TABLE PRODUCTLIST ALTER COLUMN DISPLAY TYPE VARCHAR(30);
ALTER TABLE PRODUCTLIST ADD CONSTRAINT PK_PRODUCTLIST PRIMARY KEY (CODE);

ALTER TABLE PRODUCT DROP CONSTRAINT PK_PRODUCT;
ALTER TABLE PRODUCT ALTER COLUMN PRODUCT TYPE VARCHAR(30);
ALTER TABLE PRODUCT ADD CONSTRAINT PK_PRODUCT PRIMARY KEY (PRODUCT);
