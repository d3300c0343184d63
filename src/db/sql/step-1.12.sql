-- Step 1.12: the number of licences a usage record takes or returns, and the
-- number a usage session holds. Engineering solvers check out several licences
-- of a feature in one line ("(8 licenses)"); COUNTER keeps its meaning (+1 for a
-- checkout, -1 for a checkin), so pairing and older programs work as before, and
-- the licences are COUNTER times LICENCES. Rows stored before the step count one
-- licence each: the column's default applies to them.
--
-- The new column stands before REPLTIME, which stays the last column of both
-- tables; SUMMARY_VIEW carries it after its own columns.

ALTER TABLE LM_LOG ADD LICENCES SMALLINT DEFAULT 1 NOT NULL;
ALTER TABLE LM_LOG ALTER COLUMN LICENCES POSITION 21;
ALTER TABLE LOG_SUMMARY ADD LICENCES SMALLINT DEFAULT 1 NOT NULL;
ALTER TABLE LOG_SUMMARY ALTER COLUMN LICENCES POSITION 13;

CREATE OR ALTER VIEW SUMMARY_VIEW (
    IDKEY, OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID,
    COUNTER, RENTAL, OUTKEY, INKEY, USERPC,
    UINFO1, UINFO2, UINFO3, UINFO4, UINFO5,
    PINFO1, PINFO2, PINFO3, PINFO4, PINFO5,
    LICENCES
) AS
SELECT
    S.IDKEY, S.OUTTIME, S.INTIME, S.PRODUCTCODE, S.PRODUCT, S.USERID, S.PCID,
    S.COUNTER, S.RENTAL, S.OUTKEY, S.INKEY, S.USERPC,
    U.INFO1, U.INFO2, U.INFO3, U.INFO4, U.INFO5,
    P.INFO1, P.INFO2, P.INFO3, P.INFO4, P.INFO5,
    S.LICENCES
FROM LOG_SUMMARY S
LEFT JOIN USERINFO U ON U.USERID = S.USERID
LEFT JOIN PCINFO P ON P.PCID = S.PCID;
