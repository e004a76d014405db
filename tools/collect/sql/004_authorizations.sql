-- The authorisation a sale ended: its id at the station (the station's own
-- numbers, never given twice there) and the register that asked for it.
-- NULL for a sale no authorisation of a register ended, and for the rows
-- collected from a station older than them.

ALTER TABLE sales
    ADD COLUMN authorization_id bigint,
    ADD COLUMN register text;

-- What each register authorised and what it became, per station and day.
CREATE VIEW authorized_totals AS
SELECT station,
       coalesce(sale_day, (stored_at AT TIME ZONE 'UTC')::date) AS day,
       register,
       count(*) AS sales,
       sum(amount) AS amount,
       count(*) FILTER (WHERE cleared_by IS NOT NULL AND cleared_by <> register) AS cleared_by_another
FROM sales
WHERE authorization_id IS NOT NULL
GROUP BY station, day, register;
