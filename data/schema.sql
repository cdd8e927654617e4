-- The tables of the demo database protocol.abs, in the program's SQL dialect.
-- Text columns hold cp1251 text in the database; this file is UTF-8 and the
-- loader converts it. Every statement runs on its own, in this order, on a
-- new, empty database.

-- Database parameters: VER (the data version, 1), ELECT (the election code,
-- an integer), HELP (the instruction's file name, no folder) and ABOUT (the
-- text of the About window).
CREATE TABLE t_parameter (
  PRM_CODE VARCHAR(20) NOT NULL,
  PRM_VALUE VARCHAR(1000),
  PRIMARY KEY (PRM_CODE)
);

-- The user instruction: row 1 holds the word-processor document that F2
-- writes beside the program and opens.
CREATE TABLE t_instruction (
  INS_ID INTEGER NOT NULL,
  INS_MSWORD BLOB,
  PRIMARY KEY (INS_ID)
);

-- The candidates of one district, loaded from kandidate.dat at every start.
CREATE TABLE t_kandidate (
  KND_ID INTEGER NOT NULL,
  KND_FULL_NAME VARCHAR(250),
  KND_VOTE_COUNT INTEGER,
  KND_ELECTION INTEGER,
  KND_TVO INTEGER,
  PRIMARY KEY (KND_ID)
);

-- The protocol of the precinct commission, one row a protocol type (the
-- program works on type 1). The fields stand in the order of the entry
-- frame's table; the two one-character flags hold "T" or "F".
CREATE TABLE t_protocol_dvk (
  PRD_ID INTEGER NOT NULL,
  PRD_TYPE INTEGER NOT NULL,
  PRD_BAL_IN INTEGER,
  PRD_BAL_UNUSED INTEGER,
  PRD_LIST_VOTER INTEGER,
  PRD_ADDLIST_VOTER INTEGER,
  PRD_IN_VOTER INTEGER,
  PRD_OUT_VOTER INTEGER,
  PRD_BAL_VOTER INTEGER,
  PRD_BAL_NOCALC INTEGER,
  PRD_VOTER_ELECT INTEGER,
  PRD_BAL_VOID INTEGER,
  PRD_TVO_BAL_TOTAL INTEGER,
  PRD_ISRECALC VARCHAR(1),
  PRD_VOTING_INVALID VARCHAR(1),
  PRD_AKT_BALOVKVD INTEGER,
  PRD_AKT_BAL INTEGER,
  PRD_AKT_GETBAL INTEGER,
  PRD_AKT_VOTER INTEGER,
  PRD_ELECTION INTEGER,
  PRD_TVO INTEGER,
  PRIMARY KEY (PRD_ID)
);

-- The control rules of F7: each CNT_SQL is one SELECT whose first column of
-- the first row is above 0 when the rule is violated; CNT_TYPE "E" is an
-- error, any other value a warning; only rows with CNT_ST "A" run, in the
-- table's stored order.
CREATE TABLE t_control_list (
  CNT_ID INTEGER NOT NULL,
  CNT_TYPE VARCHAR(1),
  CNT_RPD INTEGER,
  CNT_MESSAGE VARCHAR(2000),
  CNT_NAME VARCHAR(500),
  CNT_SQL VARCHAR(1000),
  CNT_ST VARCHAR(1),
  CNT_ELECTION INTEGER,
  CNT_TVO INTEGER,
  PRIMARY KEY (CNT_ID)
);
