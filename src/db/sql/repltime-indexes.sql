-- Indexes on the replication time stamp of LM_LOG, outside the versioned
-- upgrade steps: every program that creates or upgrades a database creates
-- the ones it lacks (looked up by name in RDB$INDICES), so they never touch
-- VERINFO and a database made before them gains them at its next upgrade.
--
-- The synchronisation reads the newest cached REPLTIME ("order by REPLTIME
-- desc rows 1": the descending index) and the server rows after it ("where
-- REPLTIME > :REPLTIME order by REPLTIME": the ascending one). Without them
-- both are full scans of the usage records. The other replicated tables stay
-- small and go without.
--
-- One CREATE INDEX per statement; each is created and committed on its own.

CREATE ASCENDING INDEX LM_LOG_REPLTIME_ASC ON LM_LOG (REPLTIME);
CREATE DESCENDING INDEX LM_LOG_REPLTIME_DESC ON LM_LOG (REPLTIME);
