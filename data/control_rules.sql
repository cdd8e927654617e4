-- The control rules of the demo database (table t_control_list), run by F7
-- in this order after schema.sql and data.sql. UTF-8 here; cp1251 in the
-- database.
--
-- Each CNT_SQL is one SELECT over the protocol row of type 1 (and the
-- candidates) whose first column is above 0 when the rule is violated: a
-- CASE giving 1 or 0, or a count. A discrepancy left empty counts as 0
-- (COALESCE); the candidates' sum of an empty candidate table is 0.
--
-- Items of the protocol: п.1 PRD_BAL_IN, п.2 PRD_LIST_VOTER,
-- п.3 PRD_ADDLIST_VOTER, п.4 PRD_BAL_UNUSED, п.5 PRD_IN_VOTER,
-- п.6 PRD_OUT_VOTER, п.7 PRD_BAL_VOTER, п.8 PRD_BAL_NOCALC,
-- п.9 PRD_VOTER_ELECT, п.10 PRD_BAL_VOID, п.11 SUM(KND_VOTE_COUNT);
-- the extract figure PRD_TVO_BAL_TOTAL (ballots received from the district
-- commission by its extract, or made by the precinct commission);
-- discrepancies №1 PRD_AKT_BALOVKVD, №2 PRD_AKT_BAL, №3 PRD_AKT_GETBAL,
-- №4 PRD_AKT_VOTER.
--
-- Articles are those of the Law of Ukraine "Про вибори Президента України";
-- a message cites one only where that article governs the relation.
--
--  id type rule                               fires when                         article
--   1  E   extract - п.1 = №1                 extract - п.1 <> №1                ч.10 ст.73, ч.5 ст.75
--   2  E   п.1 - (п.4 + п.7) = №2             п.1 - (п.4 + п.7) <> №2            ч.14 ст.78
--   3  E   п.7 - (п.5 + п.6) = №3             п.7 - (п.5 + п.6) <> №3            ч.11 ст.78
--   4  E   п.9 - (п.10 + п.11) = №4           п.9 - (п.10 + п.11) <> №4          ч.30 ст.78
--   5  E   п.5 <= п.2                         п.5 > п.2                          none
--   6  E   п.6 <= п.3                         п.6 > п.3                          none
--   7  E   п.8 + п.9 <= п.7                   п.8 + п.9 > п.7                    none
--   8  E   п.10 <= п.9                        п.10 > п.9                         none
--   9  E   every candidate's votes <= п.9     count of candidates above п.9      none
--  10  W   №1 = 0                             №1 <> 0 (an act is attached)       ч.10 ст.73, ч.5 ст.75
--  11  W   №2 = 0                             №2 <> 0 (an act is attached)       ч.14 ст.78
--  12  W   №3 = 0                             №3 <> 0 (an act is attached)       ч.11 ст.78
--  13  W   №4 = 0                             №4 <> 0 (an act is attached)       ч.30 ст.78
--  14  W   no figures when the vote is void   PRD_VOTING_INVALID = 'T' and any   none
--                                             of п.1 to п.11 above 0
--  15  W   п.2 filled in                      п.2 = 0 (or empty)                 none
--  16  W   п.1 filled in                      п.1 = 0 (or empty)                 none
--
-- All rules are active ("A") and belong to the protocol of type 1 (CNT_RPD)
-- of the election 190331 (CNT_ELECTION); they hold for every district
-- (CNT_TVO NULL).

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (1, 'E', 1,
  'Різниця кількості бюлетенів, отриманих відповідно до витягу (або виготовлених ДВК), та п.1 (кількість виборчих бюлетенів, одержаних ДВК) повинна дорівнювати розбіжності у даних №1 (ч.10 ст.73, ч.5 ст.75 Закону України «Про вибори Президента України»).',
  'Витяг - п.1 = №1',
  'SELECT CASE WHEN PRD_TVO_BAL_TOTAL - PRD_BAL_IN = COALESCE(PRD_AKT_BALOVKVD, 0) THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (2, 'E', 1,
  'Різниця п.1 (кількість виборчих бюлетенів, одержаних ДВК) та суми п.4 (кількість невикористаних бюлетенів) і п.7 (загальна кількість виборців, які отримали бюлетені) повинна дорівнювати розбіжності у даних №2 (ч.14 ст.78 Закону України «Про вибори Президента України»).',
  'п.1 - (п.4 + п.7) = №2',
  'SELECT CASE WHEN PRD_BAL_IN - (PRD_BAL_UNUSED + PRD_BAL_VOTER) = COALESCE(PRD_AKT_BAL, 0) THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (3, 'E', 1,
  'Різниця п.7 (загальна кількість виборців, які отримали бюлетені) та суми п.5 (у приміщенні для голосування) і п.6 (за місцем перебування) повинна дорівнювати розбіжності у даних №3 (ч.11 ст.78 Закону України «Про вибори Президента України»).',
  'п.7 - (п.5 + п.6) = №3',
  'SELECT CASE WHEN PRD_BAL_VOTER - (PRD_IN_VOTER + PRD_OUT_VOTER) = COALESCE(PRD_AKT_GETBAL, 0) THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (4, 'E', 1,
  'Різниця п.9 (кількість виборців, які взяли участь у голосуванні) та суми п.10 (кількість бюлетенів, визнаних недійсними) і п.11 (кількість голосів, поданих за всіх кандидатів) повинна дорівнювати розбіжності у даних №4 (ч.30 ст.78 Закону України «Про вибори Президента України»).',
  'п.9 - (п.10 + п.11) = №4',
  'SELECT CASE WHEN PRD_VOTER_ELECT - (PRD_BAL_VOID + COALESCE((SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate), 0)) = COALESCE(PRD_AKT_VOTER, 0) THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (5, 'E', 1,
  'п.5 (кількість виборців, які отримали виборчі бюлетені у приміщенні для голосування) не може перевищувати п.2 (кількість виборців, внесених до списку виборців).',
  'п.5 <= п.2',
  'SELECT CASE WHEN PRD_IN_VOTER <= PRD_LIST_VOTER THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (6, 'E', 1,
  'п.6 (кількість виборців, які отримали виборчі бюлетені за місцем перебування) не може перевищувати п.3 (кількість виборців у списках за місцем перебування).',
  'п.6 <= п.3',
  'SELECT CASE WHEN PRD_OUT_VOTER <= PRD_ADDLIST_VOTER THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (7, 'E', 1,
  'Сума п.8 (кількість виборчих бюлетенів, що не підлягають врахуванню) і п.9 (кількість виборців, які взяли участь у голосуванні) не може перевищувати п.7 (загальна кількість виборців, які отримали бюлетені).',
  'п.8 + п.9 <= п.7',
  'SELECT CASE WHEN PRD_BAL_NOCALC + PRD_VOTER_ELECT <= PRD_BAL_VOTER THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (8, 'E', 1,
  'п.10 (кількість бюлетенів, визнаних недійсними) не може перевищувати п.9 (кількість виборців, які взяли участь у голосуванні).',
  'п.10 <= п.9',
  'SELECT CASE WHEN PRD_BAL_VOID <= PRD_VOTER_ELECT THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (9, 'E', 1,
  'Кількість голосів, поданих за кожного кандидата, не може перевищувати п.9 (кількість виборців, які взяли участь у голосуванні).',
  'Голоси кандидата <= п.9',
  'SELECT COUNT(*) FROM t_kandidate, t_protocol_dvk WHERE PRD_TYPE = 1 AND KND_VOTE_COUNT > PRD_VOTER_ELECT',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (10, 'W', 1,
  'Розбіжність у даних №1 не дорівнює 0: про розбіжність між кількістю бюлетенів за витягом (або виготовлених ДВК) і п.1 має бути складено акт, який додається до протоколу (ч.10 ст.73, ч.5 ст.75 Закону України «Про вибори Президента України»).',
  'Розбіжність №1 <> 0',
  'SELECT CASE WHEN COALESCE(PRD_AKT_BALOVKVD, 0) = 0 THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (11, 'W', 1,
  'Розбіжність у даних №2 не дорівнює 0: про розбіжність між п.1 і сумою п.4 та п.7 має бути складено акт, який додається до протоколу (ч.14 ст.78 Закону України «Про вибори Президента України»).',
  'Розбіжність №2 <> 0',
  'SELECT CASE WHEN COALESCE(PRD_AKT_BAL, 0) = 0 THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (12, 'W', 1,
  'Розбіжність у даних №3 не дорівнює 0: про розбіжність між п.7 і сумою п.5 та п.6 має бути складено акт, який додається до протоколу (ч.11 ст.78 Закону України «Про вибори Президента України»).',
  'Розбіжність №3 <> 0',
  'SELECT CASE WHEN COALESCE(PRD_AKT_GETBAL, 0) = 0 THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (13, 'W', 1,
  'Розбіжність у даних №4 не дорівнює 0: про розбіжність між п.9 і сумою п.10 та п.11 має бути складено акт, який додається до протоколу (ч.30 ст.78 Закону України «Про вибори Президента України»).',
  'Розбіжність №4 <> 0',
  'SELECT CASE WHEN COALESCE(PRD_AKT_VOTER, 0) = 0 THEN 0 ELSE 1 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (14, 'W', 1,
  'Встановлено ознаку визнання голосування недійсним, але до п.1 - п.11 протоколу внесено дані: перевірте ознаку або дані протоколу.',
  'Голосування недійсне, дані внесено',
  'SELECT CASE WHEN PRD_VOTING_INVALID = ''T'' AND (PRD_BAL_IN > 0 OR PRD_LIST_VOTER > 0 OR PRD_ADDLIST_VOTER > 0 OR PRD_BAL_UNUSED > 0 OR PRD_IN_VOTER > 0 OR PRD_OUT_VOTER > 0 OR PRD_BAL_VOTER > 0 OR PRD_BAL_NOCALC > 0 OR PRD_VOTER_ELECT > 0 OR PRD_BAL_VOID > 0 OR COALESCE((SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate), 0) > 0) THEN 1 ELSE 0 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (15, 'W', 1,
  'п.2 (кількість виборців, внесених до списку виборців) дорівнює 0: перевірте, чи внесено дані протоколу.',
  'п.2 = 0',
  'SELECT CASE WHEN COALESCE(PRD_LIST_VOTER, 0) = 0 THEN 1 ELSE 0 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);

INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO)
VALUES (16, 'W', 1,
  'п.1 (кількість виборчих бюлетенів, одержаних ДВК) дорівнює 0: перевірте, чи внесено дані протоколу.',
  'п.1 = 0',
  'SELECT CASE WHEN COALESCE(PRD_BAL_IN, 0) = 0 THEN 1 ELSE 0 END FROM t_protocol_dvk WHERE PRD_TYPE = 1',
  'A', 190331, NULL);
