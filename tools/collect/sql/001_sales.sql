-- The stations, their sales and the alarms. Every sale is keyed by its
-- station and the station's own sequence number; a station's cursor (the
-- highest number collected) changes only in the transaction that stores the
-- sales it covers.

CREATE TABLE stations (
    name text PRIMARY KEY,
    cursor_seq bigint NOT NULL DEFAULT 0,        -- the highest seq in sales for this station
    station_last_seq bigint NOT NULL DEFAULT 0,  -- the highest seq the station was seen to have
    caught_up_at timestamptz,                    -- the last time the collector had every sale the station had
    last_contact_at timestamptz,
    last_error text,
    last_error_at timestamptz,
    first_seen_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE sales (
    station text NOT NULL REFERENCES stations (name),
    seq bigint NOT NULL,
    -- As the station stored the sale, never rewritten.
    stored_at timestamptz NOT NULL,
    link text NOT NULL,
    layout text NOT NULL,
    nozzle text NOT NULL,
    volume numeric NOT NULL,   -- numeric keeps the scale: 25.00 reads back as 25.00
    price numeric NOT NULL,
    amount numeric NOT NULL,
    date text NOT NULL,        -- the controller's date and time, as it sent them
    time text NOT NULL,
    duration text NOT NULL,
    number bigint NOT NULL,
    totalizer numeric,         -- the long layout only
    status text NOT NULL,
    checksum text NOT NULL,
    continuity text NOT NULL,
    continuity_detail text NOT NULL,
    again_of bigint,           -- a sale the controller presented again: the seq it doubles
    reply text NOT NULL,
    -- What the station learns about the sale later, its latest word.
    acknowledged text NOT NULL,
    acknowledged_at timestamptz,
    -- The collector's.
    sale_day date,             -- the controller's date when it reads as one
    collected_at timestamptz NOT NULL DEFAULT clock_timestamp(),
    PRIMARY KEY (station, seq)
);

-- The sales the station may still change (their acknowledgement is not
-- known yet): the collector reads them again.
CREATE INDEX sales_unsettled ON sales (station, seq) WHERE acknowledged IN ('no', 'unsure');
CREATE INDEX sales_by_day ON sales (sale_day, station);

CREATE TABLE alarms (
    id bigserial PRIMARY KEY,
    station text NOT NULL REFERENCES stations (name),
    kind text NOT NULL,        -- journal_replaced
    seq bigint,
    detail text NOT NULL,
    raised_at timestamptz NOT NULL DEFAULT now(),
    resolved_at timestamptz,   -- set by a person; the collector takes the station up again
    resolved_note text
);
-- One open alarm per station and kind.
CREATE UNIQUE INDEX alarms_open ON alarms (station, kind) WHERE resolved_at IS NULL;
