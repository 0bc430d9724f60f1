-- Moves a journal server set up for learners' programs (the role examica_learner) to the machines' exam
-- services (the role examica_station). Run as a superuser after the new program has brought the schema up to
-- date, then give the station its password:
--   sudo -u postgres examica-cli journal check --connection 'dbname=examica'
--   sudo -u postgres psql -v ON_ERROR_STOP=1 -d examica -f server-station.sql
--   sudo -u postgres psql -d examica -c '\password examica_station'
-- Running it again changes nothing. The learners' role is dropped with every right it had: a learner's own
-- password in ~/.pgpass opens nothing any more.
\set ON_ERROR_STOP 1
DO $$
BEGIN
    IF current_database() <> 'examica' THEN
        RAISE EXCEPTION 'run this in the journal''s database: psql -d examica -f server-station.sql';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM journal_schema WHERE version >= 4) THEN
        RAISE EXCEPTION 'the journal''s schema is older than the station''s functions: run '
            'examica-cli journal check --connection ''dbname=examica'' as this superuser first';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_station') THEN
        CREATE ROLE examica_station LOGIN;
    END IF;
    GRANT CONNECT ON DATABASE examica TO examica_station;
    GRANT USAGE ON SCHEMA public TO examica_station;
    GRANT SELECT ON journal_schema TO examica_station;
    GRANT EXECUTE ON FUNCTION station_begin, station_answer, station_tick, station_finish, station_resume,
        station_last_seq, station_unfinished, station_attempt, station_questions, journal_hold
        TO examica_station;
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_teacher') THEN
        GRANT SELECT ON journal_refusals TO examica_teacher;
    END IF;
END $$;

-- the learners' role: its rights here and on the database go first, then the role (which owns nothing)
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_learner') THEN
        EXECUTE 'DROP OWNED BY examica_learner';
        EXECUTE 'DROP ROLE examica_learner';
    END IF;
END $$;
