-- Step 1.3: indexes on LM_LOG for the newest-first key scans, the
-- time-range reads and the per-product reads.

CREATE DESCENDING INDEX LM_LOG_IDX1 ON LM_LOG (LOGKEY);
CREATE INDEX LM_LOG_IDX2 ON LM_LOG (LOGTIME, LOGKEY);
CREATE INDEX LM_LOG_IDX3 ON LM_LOG (PRODUCT);
