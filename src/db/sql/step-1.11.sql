-- Step 1.11: the collected debug log's identity, kept with the resume point, and
-- the row a collection pass holds locked so that only one pass works on the log at
-- a time. The service adds the row (ID 1) with its first pass.

CREATE TABLE LOG_SOURCE (
    ID INTEGER NOT NULL,
    DEVICE BIGINT,
    INODE BIGINT,
    FILESIZE BIGINT,
    HEADSIZE INTEGER,
    HEADHASH VARCHAR(16),
    LINES INTEGER,
    REPLTIME TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_LOG_SOURCE PRIMARY KEY (ID)
);

SET TERM ^ ;
CREATE OR ALTER TRIGGER LOG_SOURCE_REPL FOR LOG_SOURCE ACTIVE BEFORE UPDATE POSITION 99 AS
BEGIN
  NEW.REPLTIME = CURRENT_TIMESTAMP;
END^
SET TERM ; ^
