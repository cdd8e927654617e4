-- The starting contents of the demo database protocol.abs, after schema.sql
-- and before control_rules.sql. UTF-8 here; cp1251 in the database.

-- VER is the data version the program and kandidate.dat must match. ELECT
-- is the election code given to every candidate the program loads: 190331,
-- the regular election of the President of Ukraine of 31 March 2019 written
-- as yymmdd. HELP names the file F2 writes the instruction to, beside the
-- program. ABOUT is shown in the About window.
INSERT INTO t_parameter (PRM_CODE, PRM_VALUE) VALUES ('VER', '1');
INSERT INTO t_parameter (PRM_CODE, PRM_VALUE) VALUES ('ELECT', '190331');
INSERT INTO t_parameter (PRM_CODE, PRM_VALUE) VALUES ('HELP', 'Інструкція користувача.odt');
INSERT INTO t_parameter (PRM_CODE, PRM_VALUE) VALUES ('ABOUT',
  'Програма для дільничної виборчої комісії: введення та перевірка даних протоколу про підрахунок голосів виборців на виборчій дільниці з виборів Президента України.');

-- Row 1 of the instruction; its document (the OpenDocument text that
-- make-instruction writes from instruction.md) is stored into INS_MSWORD
-- after this script has run. Until then the document is NULL, and F2 opens
-- no document.
INSERT INTO t_instruction (INS_ID, INS_MSWORD) VALUES (1, NULL);

-- The protocol of type 1, the one the entry frame works on: every figure 0,
-- both flags unchecked. The district is the candidate file's and is not
-- kept here.
INSERT INTO t_protocol_dvk (PRD_ID, PRD_TYPE, PRD_BAL_IN, PRD_BAL_UNUSED, PRD_LIST_VOTER, PRD_ADDLIST_VOTER,
  PRD_IN_VOTER, PRD_OUT_VOTER, PRD_BAL_VOTER, PRD_BAL_NOCALC, PRD_VOTER_ELECT, PRD_BAL_VOID, PRD_TVO_BAL_TOTAL,
  PRD_ISRECALC, PRD_VOTING_INVALID, PRD_AKT_BALOVKVD, PRD_AKT_BAL, PRD_AKT_GETBAL, PRD_AKT_VOTER,
  PRD_ELECTION, PRD_TVO)
VALUES (1, 1, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0,
  'F', 'F', 0, 0, 0, 0,
  190331, NULL);
