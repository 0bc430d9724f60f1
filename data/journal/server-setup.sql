-- The results journal on a PostgreSQL server: roles and database. Run once as a superuser:
--   sudo -u postgres psql -v ON_ERROR_STOP=1 -f server-setup.sql
-- then make the tables with the superuser's connection (examica-cli journal check --connection 'dbname=examica'),
-- and give the two login roles their passwords (\password examica_teacher, \password examica_learner); the
-- programs read them from each account's ~/.pgpass or a libpq service file, never from examica.conf.
--
-- examica_owner   owns the tables and the recording functions; nobody logs in as it.
-- examica_learner the learners' programs: only the recording functions (start an attempt, add to an
--                 unfinished one, find an unfinished one to continue); no rights on the tables.
-- examica_teacher the teachers' programs: read and delete attempts, and record as a learner does.
CREATE ROLE examica_owner NOLOGIN;
CREATE ROLE examica_learner LOGIN;
CREATE ROLE examica_teacher LOGIN;
CREATE DATABASE examica OWNER examica_owner ENCODING 'UTF8' TEMPLATE template0;
\connect examica
REVOKE ALL ON DATABASE examica FROM PUBLIC;
GRANT CONNECT ON DATABASE examica TO examica_learner, examica_teacher;
REVOKE ALL ON SCHEMA public FROM PUBLIC;
ALTER SCHEMA public OWNER TO examica_owner;
GRANT USAGE ON SCHEMA public TO examica_learner, examica_teacher;
