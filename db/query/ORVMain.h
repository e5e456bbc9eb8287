// The database engine's start-up and shut-down for the process, as the
// dataset layer runs them once: the storage engines' start-up (the
// process-wide database-data list with the in-memory database "MEMORY" and
// the temporary database "TEMP", the B-tree record index) and the query
// engine's expressions, which the storage engine evaluates for filters,
// Locate and defaults, with LASTAUTOINC reading through table components;
// then the session list with the default session
// "Default" (ORVMainSessions.h). Shut-down frees the sessions (closing
// every database component) before the database data.
//
// Threads: call at start-up and shut-down, while no other thread uses the
// engine. Failure: none at start-up; shut-down frees every database data
// still open (their files are closed).
#pragma once

// Calling it again changes nothing.
void ORVMainInitialization();
void ORVMainFinalization();
