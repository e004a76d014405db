-- Reports for the head office.

-- Each day's totals per station and nozzle. The day is the controller's
-- date of the sale (the station's local day), or the UTC day it was stored
-- when the controller's date does not read as one. A sale the controller
-- presented again (again_of) doubles an earlier one: it is counted apart,
-- not in the totals.
CREATE VIEW daily_totals AS
SELECT station,
       coalesce(sale_day, (stored_at AT TIME ZONE 'UTC')::date) AS day,
       nozzle,
       count(*) FILTER (WHERE again_of IS NULL) AS sales,
       coalesce(sum(volume) FILTER (WHERE again_of IS NULL), 0) AS volume,
       coalesce(sum(amount) FILTER (WHERE again_of IS NULL), 0) AS amount,
       count(*) FILTER (WHERE again_of IS NOT NULL) AS presented_again,
       count(*) FILTER (WHERE checksum <> 'ok') AS checksum_wrong,
       count(*) FILTER (WHERE continuity <> 'ok') AS continuity_flagged
FROM sales
GROUP BY station, day, nozzle;

-- The sales not cleared yet. Stations do not keep sale states yet (locked
-- by a register, cleared when paid): until they do, no sale is known to be
-- cleared, and this view lists every sale that is not a double presented
-- again, with its age. The migration that brings the states redefines it
-- as the sales whose latest state is not "cleared".
CREATE VIEW sales_not_cleared AS
SELECT station, seq, stored_at, nozzle, volume, price, amount, acknowledged,
       now() - stored_at AS age
FROM sales
WHERE again_of IS NULL;
