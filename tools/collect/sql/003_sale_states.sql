-- Sale states: what the station's registers did with each sale. A sale is
-- payable when stored, locked by one register until the lock's end, and
-- cleared by a register with its payment reference, for good. The columns
-- hold the station's latest word, as the acknowledgement does; the state
-- itself is computed from them at the time it is asked for: a lock runs
-- out at its end without the station writing anything, so its end is kept
-- and compared with the clock, never turned into a change of its own.

ALTER TABLE sales
    ADD COLUMN locked_by text,            -- the register of the last lock the station showed
    ADD COLUMN lock_expires timestamptz,  -- that lock's end: the sale is locked while it is in the future
    ADD COLUMN cleared_by text,           -- the register that cleared the sale
    ADD COLUMN payment text,              -- the payment reference it cleared it with
    ADD COLUMN cleared_at timestamptz;

-- The sales whose state may still change: the collector reads them again
-- after a time it could not hear the station.
CREATE INDEX sales_uncleared ON sales (station, seq) WHERE cleared_by IS NULL;

-- Each sale's state now. locked_by and lock_expires only while the lock
-- lasts (the register that locked a sale last, even when the lock ran out,
-- is in the table).
CREATE VIEW sale_states AS
SELECT station, seq, stored_at, nozzle, amount,
       CASE WHEN cleared_by IS NOT NULL THEN 'cleared'
            WHEN lock_expires > now() THEN 'locked'
            ELSE 'payable' END AS state,
       CASE WHEN cleared_by IS NULL AND lock_expires > now() THEN locked_by END AS locked_by,
       CASE WHEN cleared_by IS NULL AND lock_expires > now() THEN lock_expires END AS lock_expires,
       cleared_by, payment, cleared_at, again_of
FROM sales;

-- The sales not cleared yet: payable, or locked by a register being paid.
-- A double the controller presented again (again_of) is left out, as in the
-- totals.
CREATE OR REPLACE VIEW sales_not_cleared AS
SELECT station, seq, stored_at, nozzle, volume, price, amount, acknowledged,
       now() - stored_at AS age,
       CASE WHEN lock_expires > now() THEN 'locked' ELSE 'payable' END AS state,
       CASE WHEN lock_expires > now() THEN locked_by END AS locked_by,
       CASE WHEN lock_expires > now() THEN lock_expires END AS lock_expires
FROM sales
WHERE again_of IS NULL AND cleared_by IS NULL;

-- What each register cleared, per station and day (the controller's date
-- of the sale, as in daily_totals).
CREATE VIEW cleared_totals AS
SELECT station,
       coalesce(sale_day, (stored_at AT TIME ZONE 'UTC')::date) AS day,
       cleared_by AS register,
       count(*) AS sales,
       sum(amount) AS amount
FROM sales
WHERE cleared_by IS NOT NULL
GROUP BY station, day, cleared_by;
