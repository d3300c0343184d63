-- Step 1.13: the site's licence servers in one database. LICSERVER holds one row
-- per licence server: the name the administrator chose, the port@host list that
-- the status utility's -c takes (three hosts, comma-separated, for a triad), a
-- time-zone label for the times its log writes, a note, and whether it is retired
-- (its history stays). Every row of one server's history carries its SERVERKEY:
-- usage records, licence-manager starts, sessions; LOG_SOURCE.ID is the server's
-- key, so each server has its own resume point and its own pass lock.
--
-- A database of one server keeps all its rows: they belong to server 1. Its
-- LICSERVER row cannot be added in the step's own transaction (the table is not
-- committed yet): the programs add it without a name after the steps
-- (ensureFirstServer), and the collection service names it with its first pass.
-- The new columns stand before REPLTIME, which stays the last column of each table;
-- SUMMARY_VIEW carries SERVERKEY after its own columns.

CREATE TABLE LICSERVER (
    SERVERKEY INTEGER NOT NULL,
    NAME      VARCHAR(40) NOT NULL,
    PORTS     VARCHAR(200),
    TIMEZONE  VARCHAR(40),
    NOTE      VARCHAR(1000),
    RETIRED   SMALLINT DEFAULT 0 NOT NULL,
    REPLTIME  TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_LICSERVER PRIMARY KEY (SERVERKEY),
    CONSTRAINT UQ_LICSERVER_NAME UNIQUE (NAME)
);

SET TERM ^ ;
CREATE OR ALTER TRIGGER LICSERVER_REPL FOR LICSERVER ACTIVE BEFORE UPDATE POSITION 99 AS
BEGIN
  NEW.REPLTIME = CURRENT_TIMESTAMP;
END^
SET TERM ; ^

ALTER TABLE LM_LOG ADD SERVERKEY INTEGER DEFAULT 1 NOT NULL;
ALTER TABLE LM_LOG ALTER COLUMN SERVERKEY POSITION 22;
ALTER TABLE LOG_LOG ADD SERVERKEY INTEGER DEFAULT 1 NOT NULL;
ALTER TABLE LOG_LOG ALTER COLUMN SERVERKEY POSITION 6;
ALTER TABLE LOG_SUMMARY ADD SERVERKEY INTEGER DEFAULT 1 NOT NULL;
ALTER TABLE LOG_SUMMARY ALTER COLUMN SERVERKEY POSITION 14;

-- Two servers may each have a start with the same time and process id.
ALTER TABLE LOG_LOG DROP CONSTRAINT PK_LOG_LOG;
ALTER TABLE LOG_LOG ADD CONSTRAINT PK_LOG_LOG PRIMARY KEY (SERVERKEY, PIDTIME, PID);

CREATE OR ALTER VIEW SUMMARY_VIEW (
    IDKEY, OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID,
    COUNTER, RENTAL, OUTKEY, INKEY, USERPC,
    UINFO1, UINFO2, UINFO3, UINFO4, UINFO5,
    PINFO1, PINFO2, PINFO3, PINFO4, PINFO5,
    LICENCES, SERVERKEY
) AS
SELECT
    S.IDKEY, S.OUTTIME, S.INTIME, S.PRODUCTCODE, S.PRODUCT, S.USERID, S.PCID,
    S.COUNTER, S.RENTAL, S.OUTKEY, S.INKEY, S.USERPC,
    U.INFO1, U.INFO2, U.INFO3, U.INFO4, U.INFO5,
    P.INFO1, P.INFO2, P.INFO3, P.INFO4, P.INFO5,
    S.LICENCES, S.SERVERKEY
FROM LOG_SUMMARY S
LEFT JOIN USERINFO U ON U.USERID = S.USERID
LEFT JOIN PCINFO P ON P.PCID = S.PCID;
