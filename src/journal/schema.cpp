/*
 * Holds the SQL that creates and upgrades the attempts journal on SQLite and on PostgreSQL, as
 * numbered steps with a list of statements for each back end. Nothing is run here: the steps have
 * to be run in rising order, and the statements of a step as listed, since later ones alter
 * tables, triggers and columns made by earlier ones. Both back ends share the main tables, while
 * the server also gets functions, grants and a change trigger of its own. In those functions state
 * 0 marks a running attempt, and last_seq, the number of its last applied record, helps decide
 * whether a new record still counts.
 */
#include "journal/schema.h"

namespace examica::journal {

// The same 27 names, in the same order, make up the result of station_unfinished and
// station_attempt, so one SELECT list fits the table and both functions. A name added here must be
// returned by both functions too, or selecting it from them fails. extra_minutes and lease_host
// exist only from step 3 on, so the list does not fit a journal still at step 2. The token's hash,
// the lease's holder and the UTC columns are left out. The compiler joins the literals, so a piece
// followed by another has to end with its comma.
const char kAttemptColumns[] =
    "id, uid, learner, package_file, package_hash, title, host, started, ended, ordering, indication, "
    "attempts_allowed, timer, hints, time_limit, question_count, state, end_reason, right_count, "
    "wrong_count, "
    "skipped_count, protocol_path, elapsed_seconds, last_seen, resumes, extra_minutes, lease_host";

// These are the columns of journal_questions except seq, which only serves to order the records.
// position counts from 1, because the begin functions number the questions with WITH ORDINALITY,
// while number comes from the caller's array: numbers {7, 3} are stored as position 1 with number
// 7 and position 2 with number 3. Answers are matched by position, not by number.
const char kQuestionColumns[] = "attempt_id, position, number, kind, status, attempts, answer1, answer2, "
                                "answer3, seconds_open, hint_opened";

namespace {

// The tables, the same on both back ends but for the type of the attempt's number.
QStringList tables(const QString& idColumn) {
    // journal_attempts comes first because the other two tables reference it. The UNIQUE on uid is
    // needed by more than lookups: ON CONFLICT (uid) in the begin functions fails without such a
    // constraint. Questions and resumes go with their attempt through ON DELETE CASCADE, which
    // SQLite obeys only on a connection where foreign keys are switched on. The primary keys allow
    // one row for each position, and one resume for each record number, of an attempt. Columns
    // that a later step adds must not be added here as well, or its ALTER TABLE fails on a new
    // journal.
    return {
        QStringLiteral("CREATE TABLE journal_attempts ("
                       "%1, "
                       "uid TEXT NOT NULL UNIQUE, "
                       "learner TEXT NOT NULL, "
                       "learner_key TEXT NOT NULL, "
                       "package_file TEXT NOT NULL, "
                       "package_key TEXT NOT NULL, "
                       "package_hash TEXT NOT NULL, "
                       "title TEXT NOT NULL, "
                       "host TEXT NOT NULL, "
                       "started TEXT NOT NULL, "
                       "started_utc BIGINT NOT NULL, "
                       "ended TEXT NOT NULL DEFAULT '', "
                       "ended_utc BIGINT, "
                       "ordering INTEGER NOT NULL, "
                       "indication INTEGER NOT NULL, "
                       "attempts_allowed INTEGER NOT NULL, "
                       "timer INTEGER NOT NULL, "
                       "hints INTEGER NOT NULL, "
                       "time_limit INTEGER NOT NULL, "
                       "question_count INTEGER NOT NULL, "
                       "state INTEGER NOT NULL DEFAULT 0, "
                       "end_reason INTEGER NOT NULL DEFAULT 0, "
                       "right_count INTEGER NOT NULL DEFAULT 0, "
                       "wrong_count INTEGER NOT NULL DEFAULT 0, "
                       "skipped_count INTEGER NOT NULL DEFAULT 0, "
                       "protocol_path TEXT NOT NULL DEFAULT '', "
                       "elapsed_seconds BIGINT NOT NULL DEFAULT 0, "
                       "last_seen TEXT NOT NULL, "
                       "last_seen_utc BIGINT NOT NULL, "
                       "resumes INTEGER NOT NULL DEFAULT 0, "
                       "last_seq BIGINT NOT NULL DEFAULT 0)")
            .arg(idColumn),
        QStringLiteral(
            "CREATE INDEX journal_attempts_learner ON journal_attempts (learner, package_hash, state)"),
        QStringLiteral("CREATE INDEX journal_attempts_started ON journal_attempts (started_utc)"),
        QStringLiteral("CREATE INDEX journal_attempts_package ON journal_attempts (package_key)"),
        QStringLiteral("CREATE INDEX journal_attempts_hash ON journal_attempts (package_hash)"),
        QStringLiteral("CREATE TABLE journal_questions ("
                       "attempt_id BIGINT NOT NULL REFERENCES journal_attempts (id) ON DELETE CASCADE, "
                       "position INTEGER NOT NULL, "
                       "number INTEGER NOT NULL, "
                       "kind INTEGER NOT NULL, "
                       "status INTEGER NOT NULL DEFAULT 0, "
                       "attempts INTEGER NOT NULL DEFAULT 0, "
                       "answer1 TEXT NOT NULL DEFAULT '', "
                       "answer2 TEXT NOT NULL DEFAULT '', "
                       "answer3 TEXT NOT NULL DEFAULT '', "
                       "seconds_open INTEGER NOT NULL DEFAULT 0, "
                       "hint_opened INTEGER NOT NULL DEFAULT 0, "
                       "seq BIGINT NOT NULL DEFAULT 0, "
                       "PRIMARY KEY (attempt_id, position))"),
        QStringLiteral("CREATE TABLE journal_resumes ("
                       "attempt_id BIGINT NOT NULL REFERENCES journal_attempts (id) ON DELETE CASCADE, "
                       "seq BIGINT NOT NULL, "
                       "at TEXT NOT NULL, "
                       "at_utc BIGINT NOT NULL, "
                       "gap_seconds BIGINT NOT NULL, "
                       "host TEXT NOT NULL, "
                       "PRIMARY KEY (attempt_id, seq))"),
    };
}

// On a server the learners' programs record only through these functions: they start attempts and add to
// unfinished ones, and read nothing but an unfinished attempt of the name and test they give.
const char kPostgresFunctions[] = R"SQL(
CREATE FUNCTION journal_begin(p_uid text, p_learner text, p_learner_key text, p_file text, p_file_key text,
    p_hash text, p_title text, p_host text, p_started text, p_started_utc bigint, p_ordering integer,
    p_indication integer, p_attempts integer, p_timer integer, p_hints integer, p_limit integer,
    p_numbers integer[], p_kinds integer[]) RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE v_id bigint;
BEGIN
    INSERT INTO journal_attempts (uid, learner, learner_key, package_file, package_key, package_hash, title, host,
        started, started_utc, ordering, indication, attempts_allowed, timer, hints, time_limit, question_count,
        skipped_count, last_seen, last_seen_utc, last_seq)
    VALUES (p_uid, p_learner, p_learner_key, p_file, p_file_key, p_hash, p_title, p_host, p_started, p_started_utc,
        p_ordering, p_indication, p_attempts, p_timer, p_hints, p_limit, coalesce(cardinality(p_numbers), 0),
        coalesce(cardinality(p_numbers), 0), p_started, p_started_utc, 1)
    ON CONFLICT (uid) DO NOTHING RETURNING id INTO v_id;
    IF v_id IS NULL THEN
        RETURN (SELECT id FROM journal_attempts WHERE uid = p_uid);
    END IF;
    INSERT INTO journal_questions (attempt_id, position, number, kind, seq)
        SELECT v_id, t.ord, t.n, t.k, 1 FROM unnest(p_numbers, p_kinds) WITH ORDINALITY AS t(n, k, ord);
    RETURN v_id;
END $$;

CREATE FUNCTION journal_answer(p_uid text, p_seq bigint, p_position integer, p_status integer, p_attempts integer,
    p_a1 text, p_a2 text, p_a3 text, p_seconds integer, p_hint integer, p_right integer, p_wrong integer,
    p_elapsed bigint, p_at text, p_at_utc bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE v_id bigint;
BEGIN
    SELECT id INTO v_id FROM journal_attempts WHERE uid = p_uid AND state = 0 FOR UPDATE;
    IF v_id IS NULL THEN RETURN; END IF;
    UPDATE journal_questions SET status = p_status, attempts = p_attempts, answer1 = p_a1, answer2 = p_a2,
        answer3 = p_a3, seconds_open = p_seconds, hint_opened = p_hint, seq = p_seq
        WHERE attempt_id = v_id AND position = p_position AND seq < p_seq;
    UPDATE journal_attempts SET right_count = p_right, wrong_count = p_wrong,
        skipped_count = question_count - p_right - p_wrong, elapsed_seconds = p_elapsed, last_seen = p_at,
        last_seen_utc = p_at_utc, last_seq = p_seq
        WHERE id = v_id AND last_seq < p_seq;
END $$;

CREATE FUNCTION journal_tick(p_uid text, p_seq bigint, p_elapsed bigint, p_at text, p_at_utc bigint) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    UPDATE journal_attempts SET elapsed_seconds = p_elapsed, last_seen = p_at, last_seen_utc = p_at_utc,
        last_seq = p_seq
        WHERE uid = p_uid AND state = 0 AND last_seq < p_seq;
$$;

CREATE FUNCTION journal_finish(p_uid text, p_seq bigint, p_reason integer, p_right integer, p_wrong integer,
    p_skipped integer, p_elapsed bigint, p_ended text, p_ended_utc bigint, p_protocol text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    UPDATE journal_attempts SET state = CASE WHEN p_reason = 4 THEN 2 ELSE 1 END, end_reason = p_reason,
        right_count = p_right, wrong_count = p_wrong, skipped_count = p_skipped,
        elapsed_seconds = greatest(elapsed_seconds, p_elapsed), ended = p_ended, ended_utc = p_ended_utc,
        protocol_path = p_protocol, last_seen = p_ended, last_seen_utc = p_ended_utc,
        last_seq = greatest(last_seq, p_seq)
        WHERE uid = p_uid AND state = 0;
$$;

CREATE FUNCTION journal_resume(p_uid text, p_seq bigint, p_at text, p_at_utc bigint, p_host text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE v_id bigint; v_seen bigint; v_seq bigint;
BEGIN
    SELECT id, last_seen_utc, last_seq INTO v_id, v_seen, v_seq FROM journal_attempts
        WHERE uid = p_uid AND state = 0 FOR UPDATE;
    IF v_id IS NULL OR v_seq >= p_seq THEN RETURN; END IF;
    INSERT INTO journal_resumes (attempt_id, seq, at, at_utc, gap_seconds, host)
        VALUES (v_id, p_seq, p_at, p_at_utc, greatest(0, p_at_utc - v_seen), p_host);
    UPDATE journal_attempts SET resumes = resumes + 1, last_seen = p_at, last_seen_utc = p_at_utc, last_seq = p_seq
        WHERE id = v_id;
END $$;

CREATE FUNCTION journal_unfinished(p_learner text, p_hash text) RETURNS SETOF journal_attempts
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT * FROM journal_attempts WHERE learner = p_learner AND package_hash = p_hash AND state = 0
        ORDER BY started_utc DESC, id DESC LIMIT 1;
$$;

CREATE FUNCTION journal_unfinished_questions(p_uid text) RETURNS SETOF journal_questions
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT q.* FROM journal_questions q JOIN journal_attempts a ON a.id = q.attempt_id
        WHERE a.uid = p_uid AND a.state = 0 ORDER BY q.position;
$$;

CREATE FUNCTION journal_last_seq(p_uid text) RETURNS bigint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT coalesce((SELECT last_seq FROM journal_attempts WHERE uid = p_uid AND state = 0), 0);
$$;

REVOKE ALL ON FUNCTION journal_begin, journal_answer, journal_tick, journal_finish, journal_resume,
    journal_unfinished, journal_unfinished_questions, journal_last_seq FROM PUBLIC;
REVOKE ALL ON journal_attempts, journal_questions, journal_resumes FROM PUBLIC;

DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_learner') THEN
        GRANT SELECT ON journal_schema TO examica_learner;
        GRANT EXECUTE ON FUNCTION journal_begin, journal_answer, journal_tick, journal_finish, journal_resume,
            journal_unfinished, journal_unfinished_questions, journal_last_seq TO examica_learner;
    END IF;
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_teacher') THEN
        GRANT SELECT ON journal_schema TO examica_teacher;
        GRANT SELECT, DELETE ON journal_attempts, journal_questions, journal_resumes TO examica_teacher;
        GRANT EXECUTE ON FUNCTION journal_begin, journal_answer, journal_tick, journal_finish, journal_resume,
            journal_unfinished, journal_unfinished_questions, journal_last_seq TO examica_teacher;
    END IF;
END $$;
)SQL";

// The server's side of holding an attempt (see Store::hold): a live lease of another holder refuses first (it
// names only the machine); then the secret is checked here, against the token's
// hash or a teacher's one-time code (five wrong tries void the code), and every time is the server's.
const char kPostgresStep3Functions[] = R"SQL(
CREATE FUNCTION journal_hold(p_uid text, p_secret text, p_new_hash text, p_holder text, p_host text,
    p_lease integer, p_replace text, p_elapsed bigint)
RETURNS TABLE (o_result integer, o_host text, o_holder text, o_extra integer, o_wall bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    v journal_attempts%ROWTYPE;
    v_now bigint := extract(epoch from clock_timestamp())::bigint;
    v_hash text := encode(sha256(convert_to(coalesce(p_secret, ''), 'UTF8')), 'hex');
    v_code boolean := false;
BEGIN
    SELECT * INTO v FROM journal_attempts a WHERE a.uid = p_uid AND a.state = 0 FOR UPDATE;
    IF NOT FOUND THEN
        RETURN QUERY SELECT 3, ''::text, ''::text, 0, 0::bigint;
        RETURN;
    END IF;
    IF v.lease_holder <> '' AND v.lease_holder <> p_holder AND v.lease_until_utc >= v_now
            AND v.lease_holder <> coalesce(p_replace, '') THEN
        RETURN QUERY SELECT 1, v.lease_host, v.lease_holder, 0, 0::bigint;
        RETURN;
    END IF;
    IF v.token_hash <> '' AND v.token_hash <> v_hash THEN
        v_code := EXISTS (SELECT 1 FROM journal_transfers t WHERE t.attempt_id = v.id AND t.code_hash = v_hash
            AND t.until_utc >= v_now AND t.tries < 5);
        IF NOT v_code THEN
            IF coalesce(p_secret, '') <> '' THEN -- a guess, not a program that simply has no token
                UPDATE journal_transfers t SET tries = t.tries + 1 WHERE t.attempt_id = v.id;
            END IF;
            RETURN QUERY SELECT 2, v.lease_host, ''::text, 0, 0::bigint;
            RETURN;
        END IF;
    END IF;
    IF v_code THEN
        DELETE FROM journal_transfers t WHERE t.attempt_id = v.id;
    END IF;
    IF v.clock_start_utc = 0 THEN
        v.clock_start_utc := v_now - greatest(p_elapsed, 0);
    END IF;
    UPDATE journal_attempts a SET
        token_hash = CASE WHEN p_new_hash <> '' THEN p_new_hash ELSE a.token_hash END,
        clock_start_utc = v.clock_start_utc, lease_holder = p_holder, lease_host = p_host,
        lease_until_utc = v_now + greatest(p_lease, 0)
        WHERE a.id = v.id;
    RETURN QUERY SELECT 0, p_host, p_holder, v.extra_minutes, greatest(v_now - v.clock_start_utc, 0);
END $$;

CREATE FUNCTION journal_add_time(p_id bigint, p_minutes integer, p_who text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE v_total integer;
BEGIN
    UPDATE journal_attempts a SET extra_minutes = a.extra_minutes + p_minutes
        WHERE a.id = p_id AND a.state = 0 RETURNING a.extra_minutes INTO v_total;
    IF v_total IS NULL THEN
        RETURN NULL;
    END IF;
    INSERT INTO journal_extra_time (attempt_id, minutes, granted_by, at, at_utc)
        VALUES (p_id, p_minutes, p_who || ' (' || session_user || ')',
            to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
            extract(epoch from now())::bigint);
    RETURN v_total;
END $$;

CREATE FUNCTION journal_permit(p_id bigint, p_code_hash text, p_valid integer, p_who text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    INSERT INTO journal_transfers (attempt_id, code_hash, until_utc, tries, granted_by, at)
        SELECT a.id, p_code_hash, extract(epoch from now())::bigint + p_valid, 0,
            p_who || ' (' || session_user || ')',
            to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
        FROM journal_attempts a WHERE a.id = p_id AND a.state = 0
    ON CONFLICT (attempt_id) DO UPDATE SET code_hash = excluded.code_hash, until_utc = excluded.until_utc,
        tries = 0, granted_by = excluded.granted_by, at = excluded.at;
    RETURN FOUND;
END $$;

REVOKE ALL ON FUNCTION journal_hold, journal_add_time, journal_permit FROM PUBLIC;
REVOKE ALL ON journal_extra_time, journal_transfers FROM PUBLIC;

DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_learner') THEN
        GRANT EXECUTE ON FUNCTION journal_hold TO examica_learner;
    END IF;
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_teacher') THEN
        GRANT SELECT, DELETE ON journal_extra_time TO examica_teacher;
        GRANT EXECUTE ON FUNCTION journal_hold, journal_add_time, journal_permit TO examica_teacher;
    END IF;
END $$;
)SQL";

// Step 3: the attempt's time runs on the wall from its start, on the journal's clock, plus the minutes a
// teacher adds; one program at a time holds a running attempt (a lease), and continuing it needs its secret
// token or a one-time code a teacher gives. The codes live in a table of their own that no learner's function
// returns.
QStringList step3(bool postgres) {
    // The order of the list matters. The new columns have to exist before the UPDATE that fills
    // one of them, and both new tables before the server's functions, whose REVOKE and GRANT
    // statements name them. On SQLite the columns also have to come before the new trigger, which
    // watches extra_minutes.
    QStringList s;
    // There is one statement for each column because SQLite's ALTER TABLE adds only one at a time.
    // Each needs its default: a NOT NULL column without one cannot be added on SQLite, nor on a
    // server whose table already has rows. The defaults also carry meaning in journal_hold: an
    // empty lease_holder means that nobody holds the attempt, and a clock_start_utc of 0 that its
    // clock has not been set yet.
    for (const char* column :
         {"extra_minutes INTEGER NOT NULL DEFAULT 0", "clock_start_utc BIGINT NOT NULL DEFAULT 0",
          "token_hash TEXT NOT NULL DEFAULT ''", "lease_holder TEXT NOT NULL DEFAULT ''",
          "lease_host TEXT NOT NULL DEFAULT ''", "lease_until_utc BIGINT NOT NULL DEFAULT 0"})
        s << QStringLiteral("ALTER TABLE journal_attempts ADD COLUMN ") + QLatin1String(column);
    // Attempts already in the journal get their recorded start as the start of the clock. Ones
    // begun later through journal_begin keep 0 until the first successful journal_hold, which
    // counts back from the time already spent: held at 5000 with p_elapsed 120, the clock starts
    // at 4880 and o_wall is 120. On a server this UPDATE fires step 2's change trigger for each
    // row; on SQLite it does not, as clock_start_utc is not among the watched columns.
    s << QStringLiteral("UPDATE journal_attempts SET clock_start_utc = started_utc");
    // One row is kept for each grant, so an attempt may have several, while the running total is
    // kept in journal_attempts.extra_minutes. On the server journal_add_time raises the total
    // first and writes the row only if that found a running attempt: with 5 minutes already given,
    // adding 10 stores a row of 10 and returns 15. For a finished or unknown attempt it returns
    // NULL and stores nothing. granted_by joins the name passed in with session_user, the login
    // role, because current_user inside a SECURITY DEFINER function would be the function's owner.
    s << QStringLiteral("CREATE TABLE journal_extra_time ("
                        "attempt_id BIGINT NOT NULL REFERENCES journal_attempts (id) ON DELETE CASCADE, "
                        "minutes INTEGER NOT NULL, "
                        "granted_by TEXT NOT NULL, "
                        "at TEXT NOT NULL, "
                        "at_utc BIGINT NOT NULL)");
    // The table has no key of its own, and a foreign key creates no index on the referencing
    // column on either back end. Without this index, finding an attempt's grants, or deleting them
    // along with the attempt, would scan the whole table.
    s << QStringLiteral("CREATE INDEX journal_extra_time_attempt ON journal_extra_time (attempt_id)");
    // attempt_id is the primary key, so an attempt has one code at most, and journal_permit relies
    // on that: its ON CONFLICT (attempt_id) overwrites the old code and sets tries back to 0. Only
    // the code's hash is stored. journal_hold accepts a code while until_utc has not passed and
    // tries is below 5, and deletes the row on success, so the code works once. A wrong guess that
    // is not empty adds 1 to tries; after the fifth even the right code is refused, until a new
    // one is permitted.
    s << QStringLiteral("CREATE TABLE journal_transfers ("
                        "attempt_id BIGINT NOT NULL PRIMARY KEY REFERENCES journal_attempts (id) "
                        "ON DELETE CASCADE, "
                        "code_hash TEXT NOT NULL, "
                        "until_utc BIGINT NOT NULL, "
                        "tries INTEGER NOT NULL DEFAULT 0, "
                        "granted_by TEXT NOT NULL, "
                        "at TEXT NOT NULL)");
    // Only SQLite needs its change trigger replaced here. The server's trigger fires on an UPDATE
    // of any column, so it covers the new ones already, while SQLite's names the columns it
    // watches.
    if (postgres) {
        // The whole script is one entry, because the function bodies between the $$ marks contain
        // semicolons and cannot be split at them. In journal_hold, o_result is 0 when the attempt
        // is now held, 1 when another holder's lease is still live, 2 when the secret does not
        // match and 3 when no running attempt has that uid. A lease of 60 seconds taken at 1000
        // lasts to 1060 inclusive: another holder gets 1 until then, unless p_replace names the
        // present holder, while the holder itself may renew at any time. FOR UPDATE makes two
        // programs that ask at once take turns.
        s << QString::fromUtf8(kPostgresStep3Functions);
    } else {
        // the minutes a teacher adds change what the view of a running class shows: they count as a change
        s << QStringLiteral("DROP TRIGGER journal_attempts_updated");
        // The column list is that of kSqliteUpdateTrigger plus extra_minutes. SQLite cannot alter
        // a trigger, so the old one is dropped first; the name is the same and creating it twice
        // would fail. The lease columns are left out, so renewing a lease does not count as a
        // change. change_no has to stay out as well, since the trigger sets it itself. The
        // semicolons between BEGIN and END belong to the one CREATE TRIGGER statement, so the text
        // must be run whole.
        s << QStringLiteral(
            "CREATE TRIGGER journal_attempts_updated AFTER UPDATE OF state, end_reason, right_count, "
            "wrong_count, skipped_count, elapsed_seconds, last_seen_utc, resumes, last_seq, protocol_path, "
            "extra_minutes ON journal_attempts BEGIN "
            "UPDATE journal_changes SET counter = counter + 1; "
            "UPDATE journal_attempts SET change_no = (SELECT counter FROM journal_changes) WHERE id = "
            "NEW.id; "
            "END");
    }
    return s;
}

// Step 4: the machines' exam services record on a server as one role, examica_station, whose password only
// the services read. Its functions address an attempt by its secret token alone (a running attempt's uid says
// nothing to them), take every time from the server's clock, and accept a record only as the next of its
// attempt: a resend of one already applied is harmless, a gap or a jump is refused and written into
// journal_refusals, where teachers see it. Of an attempt whose token it does not hold, a station learns only
// that it runs and where (to ask the learner for a teacher's code), never its answers or marks.
const char kPostgresStationFunctions[] = R"SQL(
CREATE TABLE journal_refusals (
    at_utc BIGINT NOT NULL,
    at TEXT NOT NULL,
    attempt_id BIGINT REFERENCES journal_attempts (id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    expected BIGINT,
    got BIGINT,
    station TEXT NOT NULL);

CREATE INDEX journal_attempts_token ON journal_attempts (token_hash) WHERE token_hash <> '';

CREATE FUNCTION station_now_text() RETURNS text
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
    SELECT to_char(clock_timestamp(), 'YYYY-MM-DD"T"HH24:MI:SSTZH:TZM');
$$;

CREATE FUNCTION station_refuse(p_attempt bigint, p_kind text, p_expected bigint, p_got bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    INSERT INTO journal_refusals (at_utc, at, attempt_id, kind, expected, got, station)
        VALUES (extract(epoch from clock_timestamp())::bigint, station_now_text(), p_attempt, p_kind,
            p_expected, p_got, session_user || coalesce('@' || host(inet_client_addr()), ''));
    RAISE LOG 'examica: a % record refused for attempt % (expected %, got %)', p_kind, p_attempt, p_expected,
        p_got;
END $$;

-- The attempt a record is for, and what to do with it: 0 apply, 1 already applied (a resend), 2 refused.
CREATE FUNCTION station_next(p_token text, p_seq bigint, p_kind text, OUT o_id bigint, OUT o_result integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE v_state integer; v_last bigint;
BEGIN
    SELECT a.id, a.state, a.last_seq INTO o_id, v_state, v_last FROM journal_attempts a
        WHERE coalesce(p_token, '') <> ''
          AND a.token_hash = encode(sha256(convert_to(p_token, 'UTF8')), 'hex') FOR UPDATE;
    IF o_id IS NULL THEN
        PERFORM station_refuse(NULL, p_kind, NULL, p_seq);
        o_result := 2;
    ELSIF p_seq <= v_last THEN
        o_result := 1;
    ELSIF v_state <> 0 OR p_seq <> v_last + 1 THEN
        PERFORM station_refuse(o_id, p_kind, CASE WHEN v_state = 0 THEN v_last + 1 END, p_seq);
        o_result := 2;
    ELSE
        o_result := 0;
    END IF;
END $$;

CREATE FUNCTION station_begin(p_token text, p_uid text, p_learner text, p_learner_key text, p_file text,
    p_file_key text, p_hash text, p_title text, p_host text, p_ordering integer, p_indication integer,
    p_attempts integer, p_timer integer, p_hints integer, p_limit integer, p_numbers integer[],
    p_kinds integer[]) RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    v_id bigint;
    v_now bigint := extract(epoch from clock_timestamp())::bigint;
    v_at text := station_now_text();
    v_hash text := encode(sha256(convert_to(coalesce(p_token, ''), 'UTF8')), 'hex');
BEGIN
    IF coalesce(p_token, '') = '' THEN
        PERFORM station_refuse(NULL, 'begin', NULL, 1);
        RETURN NULL;
    END IF;
    INSERT INTO journal_attempts (uid, learner, learner_key, package_file, package_key, package_hash, title, host,
        started, started_utc, ordering, indication, attempts_allowed, timer, hints, time_limit, question_count,
        skipped_count, last_seen, last_seen_utc, last_seq, token_hash, clock_start_utc)
    VALUES (p_uid, p_learner, p_learner_key, p_file, p_file_key, p_hash, p_title, p_host, v_at, v_now,
        p_ordering, p_indication, p_attempts, p_timer, p_hints, p_limit, coalesce(cardinality(p_numbers), 0),
        coalesce(cardinality(p_numbers), 0), v_at, v_now, 1, v_hash, v_now)
    ON CONFLICT (uid) DO NOTHING RETURNING id INTO v_id;
    IF v_id IS NULL THEN
        -- sent twice: the same start; anything else under that uid is not this station's
        SELECT a.id INTO v_id FROM journal_attempts a WHERE a.uid = p_uid AND a.token_hash = v_hash;
        IF v_id IS NULL THEN
            PERFORM station_refuse(NULL, 'begin', NULL, 1);
        END IF;
        RETURN v_id;
    END IF;
    INSERT INTO journal_questions (attempt_id, position, number, kind, seq)
        SELECT v_id, t.ord, t.n, t.k, 1 FROM unnest(p_numbers, p_kinds) WITH ORDINALITY AS t(n, k, ord);
    RETURN v_id;
END $$;

CREATE FUNCTION station_answer(p_token text, p_seq bigint, p_position integer, p_status integer,
    p_attempts integer, p_a1 text, p_a2 text, p_a3 text, p_seconds integer, p_hint integer, p_right integer,
    p_wrong integer, p_elapsed bigint) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE n record;
BEGIN
    SELECT * INTO n FROM station_next(p_token, p_seq, 'answer');
    IF n.o_result <> 0 THEN RETURN n.o_result; END IF;
    UPDATE journal_questions SET status = p_status, attempts = p_attempts, answer1 = p_a1, answer2 = p_a2,
        answer3 = p_a3, seconds_open = p_seconds, hint_opened = p_hint, seq = p_seq
        WHERE attempt_id = n.o_id AND position = p_position;
    UPDATE journal_attempts SET right_count = p_right, wrong_count = p_wrong,
        skipped_count = question_count - p_right - p_wrong, elapsed_seconds = p_elapsed,
        last_seen = station_now_text(), last_seen_utc = extract(epoch from clock_timestamp())::bigint,
        last_seq = p_seq
        WHERE id = n.o_id;
    RETURN 0;
END $$;

CREATE FUNCTION station_tick(p_token text, p_seq bigint, p_elapsed bigint) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE n record;
BEGIN
    SELECT * INTO n FROM station_next(p_token, p_seq, 'tick');
    IF n.o_result <> 0 THEN RETURN n.o_result; END IF;
    UPDATE journal_attempts SET elapsed_seconds = p_elapsed, last_seen = station_now_text(),
        last_seen_utc = extract(epoch from clock_timestamp())::bigint, last_seq = p_seq
        WHERE id = n.o_id;
    RETURN 0;
END $$;

CREATE FUNCTION station_finish(p_token text, p_seq bigint, p_reason integer, p_right integer, p_wrong integer,
    p_skipped integer, p_elapsed bigint, p_protocol text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE n record; v_at text := station_now_text();
BEGIN
    SELECT * INTO n FROM station_next(p_token, p_seq, 'finish');
    IF n.o_result <> 0 THEN RETURN n.o_result; END IF;
    UPDATE journal_attempts SET state = CASE WHEN p_reason = 4 THEN 2 ELSE 1 END, end_reason = p_reason,
        right_count = p_right, wrong_count = p_wrong, skipped_count = p_skipped,
        elapsed_seconds = greatest(elapsed_seconds, p_elapsed), ended = v_at,
        ended_utc = extract(epoch from clock_timestamp())::bigint, protocol_path = p_protocol, last_seen = v_at,
        last_seen_utc = extract(epoch from clock_timestamp())::bigint, last_seq = p_seq,
        lease_holder = '', lease_until_utc = 0
        WHERE id = n.o_id;
    RETURN 0;
END $$;

CREATE FUNCTION station_resume(p_token text, p_seq bigint, p_host text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE n record; v_now bigint := extract(epoch from clock_timestamp())::bigint; v_at text := station_now_text();
BEGIN
    SELECT * INTO n FROM station_next(p_token, p_seq, 'resume');
    IF n.o_result <> 0 THEN RETURN n.o_result; END IF;
    INSERT INTO journal_resumes (attempt_id, seq, at, at_utc, gap_seconds, host)
        SELECT n.o_id, p_seq, v_at, v_now, greatest(0, v_now - a.last_seen_utc), p_host
        FROM journal_attempts a WHERE a.id = n.o_id;
    UPDATE journal_attempts SET resumes = resumes + 1, last_seen = v_at, last_seen_utc = v_now, last_seq = p_seq
        WHERE id = n.o_id;
    RETURN 0;
END $$;

CREATE FUNCTION station_last_seq(p_token text) RETURNS bigint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT coalesce((SELECT a.last_seq FROM journal_attempts a WHERE coalesce(p_token, '') <> ''
        AND a.token_hash = encode(sha256(convert_to(p_token, 'UTF8')), 'hex') AND a.state = 0), 0);
$$;

-- A running attempt of this name and test: only that it runs, since when and where (no answers, no marks).
CREATE FUNCTION station_unfinished(p_learner text, p_hash text)
RETURNS TABLE (id bigint, uid text, learner text, package_file text, package_hash text, title text, host text,
    started text, ended text, ordering integer, indication integer, attempts_allowed integer, timer integer,
    hints integer, time_limit integer, question_count integer, state integer, end_reason integer,
    right_count integer, wrong_count integer, skipped_count integer, protocol_path text,
    elapsed_seconds bigint, last_seen text, resumes integer, extra_minutes integer, lease_host text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT a.id, a.uid, a.learner, a.package_file, a.package_hash, a.title, a.host, a.started, a.ended,
        a.ordering, a.indication, a.attempts_allowed, a.timer, a.hints, a.time_limit, a.question_count, a.state,
        0, 0, 0, 0, '', 0::bigint, a.started, 0, 0, a.lease_host
    FROM journal_attempts a WHERE a.learner = p_learner AND a.package_hash = p_hash AND a.state = 0
    ORDER BY a.started_utc DESC, a.id DESC LIMIT 1;
$$;

-- The running attempt this token holds, whole.
CREATE FUNCTION station_attempt(p_token text)
RETURNS TABLE (id bigint, uid text, learner text, package_file text, package_hash text, title text, host text,
    started text, ended text, ordering integer, indication integer, attempts_allowed integer, timer integer,
    hints integer, time_limit integer, question_count integer, state integer, end_reason integer,
    right_count integer, wrong_count integer, skipped_count integer, protocol_path text,
    elapsed_seconds bigint, last_seen text, resumes integer, extra_minutes integer, lease_host text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT a.id, a.uid, a.learner, a.package_file, a.package_hash, a.title, a.host, a.started, a.ended,
        a.ordering, a.indication, a.attempts_allowed, a.timer, a.hints, a.time_limit, a.question_count, a.state,
        a.end_reason, a.right_count, a.wrong_count, a.skipped_count, a.protocol_path, a.elapsed_seconds,
        a.last_seen, a.resumes, a.extra_minutes, a.lease_host
    FROM journal_attempts a WHERE coalesce(p_token, '') <> ''
        AND a.token_hash = encode(sha256(convert_to(p_token, 'UTF8')), 'hex') AND a.state = 0;
$$;

CREATE FUNCTION station_questions(p_token text) RETURNS SETOF journal_questions
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT q.* FROM journal_questions q JOIN journal_attempts a ON a.id = q.attempt_id
        WHERE coalesce(p_token, '') <> '' AND a.token_hash = encode(sha256(convert_to(p_token, 'UTF8')), 'hex')
          AND a.state = 0 ORDER BY q.position;
$$;

REVOKE ALL ON FUNCTION station_now_text, station_refuse, station_next, station_begin, station_answer,
    station_tick, station_finish, station_resume, station_last_seq, station_unfinished, station_attempt,
    station_questions FROM PUBLIC;
REVOKE ALL ON journal_refusals FROM PUBLIC;

DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_station') THEN
        GRANT SELECT ON journal_schema TO examica_station;
        GRANT EXECUTE ON FUNCTION station_begin, station_answer, station_tick, station_finish, station_resume,
            station_last_seq, station_unfinished, station_attempt, station_questions, journal_hold
            TO examica_station;
    END IF;
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'examica_teacher') THEN
        GRANT SELECT ON journal_refusals TO examica_teacher;
    END IF;
END $$;
)SQL";

// Makes a new server journal by putting the server's form of the id column into the shared tables
// and adding the recording functions after them. It leaves out everything that later steps add, so
// a new journal and an old one go through the same steps and end up alike.
QStringList postgresStep1() {
    // The identity column supplies the attempt's number, which journal_begin reads back with
    // RETURNING. It is a BIGINT, like the attempt_id columns that refer to it and the functions'
    // v_id. BY DEFAULT, unlike ALWAYS, still lets an INSERT give an id of its own.
    QStringList s = tables(QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    // The functions have to follow the tables: two of them return SETOF a table, so its row type
    // must exist, and PostgreSQL checks the bodies written in plain SQL when it creates them.
    // Records count by number: with last_seq 7, a second record 7 changes nothing and 9 is applied
    // although 8 is missing, whereas step 4's station_next refuses that 9. journal_finish closes a
    // running attempt whatever the number, keeping the larger last_seq and elapsed time. The
    // grants are made only to roles that exist when the script runs, and name journal_schema,
    // which must exist by then.
    s << QString::fromUtf8(kPostgresFunctions);
    return s;
}

// Step 2: a change number on every attempt, so that a view of a running class re-reads only the attempts
// that changed. On SQLite writers take turns, so a counter bumped by each write grows in commit order and a
// reader that has seen number N has seen every change up to N. On a server transactions commit in any
// order: there the number comes from a sequence and each change also sends the attempt's number on the
// channel journal_live, delivered when its transaction commits.
const char kSqliteInsertTrigger[] = R"SQL(
CREATE TRIGGER journal_attempts_inserted AFTER INSERT ON journal_attempts BEGIN
    UPDATE journal_changes SET counter = counter + 1;
    UPDATE journal_attempts SET change_no = (SELECT counter FROM journal_changes) WHERE id = NEW.id;
END
)SQL";

// OF lists the columns whose appearance in an UPDATE counts as a change, even if the value stays
// the same. The trigger writes only change_no, which is not listed, so neither its own UPDATE nor
// the one in the insert trigger sets it off again. With the counter at 41, the next write makes it
// 42 and stamps the attempt with 42, and a reader that has seen 41 looks for larger numbers. Step
// 3 drops this trigger and makes a wider one, so a column added only here is lost again there.
const char kSqliteUpdateTrigger[] = R"SQL(
CREATE TRIGGER journal_attempts_updated AFTER UPDATE OF state, end_reason, right_count, wrong_count,
    skipped_count, elapsed_seconds, last_seen_utc, resumes, last_seq, protocol_path ON journal_attempts BEGIN
    UPDATE journal_changes SET counter = counter + 1;
    UPDATE journal_attempts SET change_no = (SELECT counter FROM journal_changes) WHERE id = NEW.id;
END
)SQL";

// It runs BEFORE the write so that it can set change_no in the row being stored; a second UPDATE
// from an AFTER trigger would fire it again. RETURN NEW is required, as a NULL from a BEFORE row
// trigger makes PostgreSQL skip the write. Sequence numbers are not given back on a rollback, and
// number 8 may be committed before number 7, so the highest number seen does not prove that all
// smaller ones have been seen. The notification carries the attempt's id, not its change number.
const char kPostgresChangeTrigger[] = R"SQL(
CREATE FUNCTION journal_attempt_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    NEW.change_no := nextval('journal_change_seq');
    PERFORM pg_notify('journal_live', NEW.id::text);
    RETURN NEW;
END $$;

REVOKE ALL ON FUNCTION journal_attempt_changed() FROM PUBLIC;

CREATE TRIGGER journal_attempts_changed BEFORE INSERT OR UPDATE ON journal_attempts
    FOR EACH ROW EXECUTE FUNCTION journal_attempt_changed();
)SQL";

// Gives SQLite its change numbers with a counter table and two triggers, since it has neither
// sequences nor notifications like the server's. The counter is raised in the same transaction as
// the write it numbers, so a rollback takes back both.
QStringList sqliteStep2() {
    // Existing attempts take their id as their change number, and the counter starts from the
    // largest id, so the next change is above them all: with ids 1, 2 and 5 the counter is 5 and
    // the next change gets 6. max(id) returns a row even for an empty table, and coalesce turns
    // its NULL into 0. That one row must exist: without it the triggers would read NULL from
    // journal_changes, and change_no does not allow NULL. trimmed() removes the line breaks around
    // the raw strings.
    return {QStringLiteral("ALTER TABLE journal_attempts ADD COLUMN change_no BIGINT NOT NULL DEFAULT 0"),
            QStringLiteral("UPDATE journal_attempts SET change_no = id"),
            QStringLiteral("CREATE TABLE journal_changes (counter BIGINT NOT NULL)"),
            QStringLiteral(
                "INSERT INTO journal_changes (counter) SELECT coalesce(max(id), 0) FROM journal_attempts"),
            QStringLiteral("CREATE INDEX journal_attempts_change ON journal_attempts (change_no)"),
            QString::fromUtf8(kSqliteInsertTrigger).trimmed(),
            QString::fromUtf8(kSqliteUpdateTrigger).trimmed()};
}

// Gives the server its change numbers from a sequence, which hands out distinct numbers to
// transactions running side by side without making them wait for each other, as they would for a
// single counter row.
QStringList postgresStep2() {
    // The sequence has to exist before the UPDATE that draws from it. Each existing attempt gets a
    // number of its own, in no set order: three attempts share out 1 to 3, and the next change
    // gets 4. The trigger is created last, so that this first numbering does not fire it, which
    // would draw a second number and send a notification for each attempt.
    return {QStringLiteral("CREATE SEQUENCE journal_change_seq"),
            QStringLiteral("ALTER TABLE journal_attempts ADD COLUMN change_no BIGINT NOT NULL DEFAULT 0"),
            QStringLiteral("UPDATE journal_attempts SET change_no = nextval('journal_change_seq')"),
            QStringLiteral("CREATE INDEX journal_attempts_change ON journal_attempts (change_no)"),
            QString::fromUtf8(kPostgresChangeTrigger)};
}

} // namespace

// Lists the steps in rising order, each with its version, then SQLite's statements, then the
// server's. A step relies on the ones before it: step 3 on SQLite drops a trigger made by step 2,
// and step 4's functions use token_hash and clock_start_utc from step 3. A change to the schema
// therefore belongs in a new step at the end with the next number, because an edit to an earlier
// one does not reach a journal that has already passed it. Step 4 keeps its empty SQLite list so
// that both back ends count the same versions.
const std::vector<SchemaStep>& schemaSteps() {
    static const std::vector<SchemaStep> steps{
        {1, tables(QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")), postgresStep1()},
        {2, sqliteStep2(), postgresStep2()},
        {3, step3(false), step3(true)},
        // SQLite has no roles: its journal's step 4 changes nothing
        {4, {}, {QString::fromUtf8(kPostgresStationFunctions)}},
    };
    // The list is built on the first call, which C++ makes safe across threads, and lives until
    // the program ends, so callers may keep the reference and its entries without copying them.
    return steps;
}

// Reads the version from the last entry, here 4, so a step added at the end raises it without a
// second constant to update. This holds only while the list is not empty and its last entry has
// the highest number.
int currentSchemaVersion() {
    return schemaSteps().back().version;
}

} // namespace examica::journal
