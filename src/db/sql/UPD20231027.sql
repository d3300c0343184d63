-- Step 1.9: second index on LOG_SUMMARY for the session pairing of the
-- summary builder (open sessions by product and key).

CREATE INDEX IDX_LOG_SUMMARY2 ON LOG_SUMMARY (IDKEY, PRODUCT, OUTKEY, INKEY);
