-- Step 1.14: what the status polls of the licence servers found, and the history of
-- the licences owned.
--
-- SERVER_HEALTH keeps every change of a server's health that held for the settled
-- number of polls: the server as a whole, one of its hosts (a triad has three) or
-- one vendor daemon going down or coming back, with the time of the poll that first
-- saw it and what the status utility said then. EXPIRY_NOTICE remembers the expiry
-- notices sent (one per server, feature, expiry date and step of days before it), so
-- a restarted service does not send them again.
--
-- SERVER_FEATURE holds what the last successful poll of a server told about each
-- feature it serves: the licences issued, the earliest expiry date (NULL with
-- PERMANENT 1 for a licence without one, NULL with PERMANENT 0 when the poll showed
-- no date), the licences reserved and the requests queued. Rows of a feature the
-- server no longer serves are removed by the next poll.
--
-- PRODUCT_LICENCE keeps each change of the licences owned of a product with the day
-- from which the new count holds; the count in force at a moment is the one of the
-- latest row on or before its day. A product without rows has PRODUCT.LICENCE at
-- every moment, as before the step; PRODUCT.LICENCE stays the count in force today.

CREATE TABLE SERVER_HEALTH (
    IDKEY     INTEGER NOT NULL,
    SERVERKEY INTEGER NOT NULL,
    CHANGED   TIMESTAMP NOT NULL,
    ITEM      VARCHAR(10) NOT NULL,
    NAME      VARCHAR(80) NOT NULL,
    UP        SMALLINT NOT NULL,
    TEXT      VARCHAR(400),
    REPLTIME  TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_SERVER_HEALTH PRIMARY KEY (IDKEY)
);
CREATE INDEX SERVER_HEALTH_IDX1 ON SERVER_HEALTH (SERVERKEY, CHANGED);
CREATE SEQUENCE SEQ_SERVER_HEALTH;

CREATE TABLE EXPIRY_NOTICE (
    SERVERKEY INTEGER NOT NULL,
    FEATURE   VARCHAR(30) NOT NULL,
    EXPIRY    DATE NOT NULL,
    STEP      INTEGER NOT NULL,
    SENT      TIMESTAMP NOT NULL,
    REPLTIME  TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_EXPIRY_NOTICE PRIMARY KEY (SERVERKEY, FEATURE, EXPIRY, STEP)
);

CREATE TABLE SERVER_FEATURE (
    SERVERKEY INTEGER NOT NULL,
    FEATURE   VARCHAR(30) NOT NULL,
    ISSUED    INTEGER,
    EXPIRY    DATE,
    PERMANENT SMALLINT DEFAULT 0 NOT NULL,
    RESERVED  INTEGER DEFAULT 0 NOT NULL,
    QUEUED    INTEGER DEFAULT 0 NOT NULL,
    POLLED    TIMESTAMP NOT NULL,
    REPLTIME  TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_SERVER_FEATURE PRIMARY KEY (SERVERKEY, FEATURE)
);

CREATE TABLE PRODUCT_LICENCE (
    PRODUCT   VARCHAR(30) NOT NULL,
    VALIDFROM DATE NOT NULL,
    LICENCE   INTEGER NOT NULL,
    REPLTIME  TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_PRODUCT_LICENCE PRIMARY KEY (PRODUCT, VALIDFROM)
);

SET TERM ^ ;
CREATE OR ALTER TRIGGER SERVER_HEALTH_REPL FOR SERVER_HEALTH ACTIVE BEFORE UPDATE POSITION 99 AS
BEGIN
  NEW.REPLTIME = CURRENT_TIMESTAMP;
END^
CREATE OR ALTER TRIGGER EXPIRY_NOTICE_REPL FOR EXPIRY_NOTICE ACTIVE BEFORE UPDATE POSITION 99 AS
BEGIN
  NEW.REPLTIME = CURRENT_TIMESTAMP;
END^
CREATE OR ALTER TRIGGER SERVER_FEATURE_REPL FOR SERVER_FEATURE ACTIVE BEFORE UPDATE POSITION 99 AS
BEGIN
  NEW.REPLTIME = CURRENT_TIMESTAMP;
END^
CREATE OR ALTER TRIGGER PRODUCT_LICENCE_REPL FOR PRODUCT_LICENCE ACTIVE BEFORE UPDATE POSITION 99 AS
BEGIN
  NEW.REPLTIME = CURRENT_TIMESTAMP;
END^
SET TERM ; ^
