-- The results journal on a PostgreSQL server: roles and database. Run once as a superuser:
--   sudo -u postgres psql -v ON_ERROR_STOP=1 -f server-setup.sql
-- then make the tables with the superuser's connection (examica-cli journal check --connection 'dbname=examica'),
-- and give the two login roles their passwords (\password examica_teacher, \password examica_station). The
-- teachers' programs read theirs from each account's ~/.pgpass or a libpq service file, never from examica.conf;
-- the machines' exam services read the station's from /etc/examica/journal.conf, which only they may read.
--
-- examica_owner   owns the tables and the recording functions; nobody logs in as it.
-- examica_station the exam services of the learners' machines: only the station's functions (start an attempt,
--                 add to a running one it holds the secret token of, strictly in sequence, on the server's
--                 clock); no rights on the tables, and nothing of an attempt it does not hold.
-- examica_teacher the teachers' programs: read and delete attempts, give time and codes, and record as the
--                 program does when a teacher takes a test.
-- Learners have no role: their tests are recorded by the service of the machine they sit at.
CREATE ROLE examica_owner NOLOGIN;
CREATE ROLE examica_station LOGIN;
CREATE ROLE examica_teacher LOGIN;
CREATE DATABASE examica OWNER examica_owner ENCODING 'UTF8' TEMPLATE template0;
\connect examica
REVOKE ALL ON DATABASE examica FROM PUBLIC;
GRANT CONNECT ON DATABASE examica TO examica_station, examica_teacher;
REVOKE ALL ON SCHEMA public FROM PUBLIC;
ALTER SCHEMA public OWNER TO examica_owner;
GRANT USAGE ON SCHEMA public TO examica_station, examica_teacher;
