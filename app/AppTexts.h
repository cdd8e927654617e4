// The program's own texts, in one place. Ukrainian, exact as the users know
// them; the engine's messages (English) are never mixed in here.
#pragma once

namespace tarvelon::texts {

// The application title until a good start replaces it with the caption.
inline constexpr const char* kApplicationTitle = "Вибори Президента України. Тарвелон";
// The main window's designed caption, shown until the caption is set.
inline constexpr const char* kMainCaption = "Тарвелон ДВК";

inline constexpr const char* kDatabaseFileName = "protocol.abs";
inline constexpr const char* kDataFileName = "kandidate.dat";

// "Файл бази даних \"" + path + "\" відсутній."
inline constexpr const char* kDatabaseMissingBefore = "Файл бази даних \"";
inline constexpr const char* kDataFileMissingBefore = "Файл з даними \"";
inline constexpr const char* kMissingAfter = "\" відсутній.";

inline constexpr const char* kIntegrityBefore = "Порушена цілісність програми \"";
inline constexpr const char* kIntegrityAfter = "\", зверніться в ОВК з актуальною версією.";

inline constexpr const char* kInitError = "Виникла помилка при ініціалізації програми: ";
// Follows kInitError when the program was built without the protocol entry frame.
inline constexpr const char* kFrameUnavailable = "Форма введення протоколу недоступна";
inline constexpr const char* kCloseError = "Виникла помилка при закритті програми: ";
inline constexpr const char* kCloseQuestion = "Ви дійсно бажаєте закрити програму?";

// The data module's messages (shown in the platform's standard box).
inline constexpr const char* kConnectError = "Виникла помилка при підключенні до бази даних.";
inline constexpr const char* kUpdateError = "Виникла помилка при оновленні даних.";
inline constexpr const char* kDatabaseVersionError = "Версія бази даних відрізняється від версії програми.";
// The instruction file name used when the database names none. The first
// letter and the letter before "я" are the Latin I and i.
inline constexpr const char* kDefaultInstructionFileName = "Iнструкцiя користувача.doc";
inline constexpr const char* kStandardErrorCaption = "Error";
inline constexpr const char* kStandardOkCaption = "OK";

// A bound control's text that the database cannot store (characters outside
// cp1251): before + the field's label + after.
inline constexpr const char* kFieldTextBefore = "Значення поля \"";
inline constexpr const char* kFieldTextNotStorableAfter = "\" містить символи, які неможливо зберегти.";

// The toolbar's actions.
inline constexpr const char* kActionClear = "Очистити";
inline constexpr const char* kActionControl = "Контроль параметрів";
inline constexpr const char* kActionInstruction = "Інструкція користувача";
inline constexpr const char* kActionAbout = "Про програму";
inline constexpr const char* kActionExit = "Вихід";
// The two toolbar buttons that carry captions of their own.
inline constexpr const char* kButtonClear = " Очистити ";
inline constexpr const char* kButtonExit = "    Вихід     ";

// The message box.
inline constexpr const char* kCaptionWarning = "Попередження";
inline constexpr const char* kCaptionError = "Помилка";
inline constexpr const char* kCaptionInformation = "Інформація";
inline constexpr const char* kCaptionConfirmation = "Підтвердження";
inline constexpr const char* kClipboardOpenError = "Не вдається відкрити буфер обміну";

// The About window.
inline constexpr const char* kAboutProgramName = "Тарвелон ДВК";
inline constexpr const char* kAboutVersion = "Версія:";
inline constexpr const char* kAboutClose = "&Закрити";

inline constexpr const char* kAboutDeveloper = "Розробник:";
inline constexpr const char* kAboutWebPage = "WEB-сторінка:";
// The designed text of the date line, always replaced when the window shows.
inline constexpr const char* kAboutDesignedDate = "ДД.ММ.РРРР ХХ:ХХ:XX";

// The user instruction. The apostrophe is the typographic one.
inline constexpr const char* kNoOfficeMessage = "На комп’ютері не встановлена програма Microsoft Office";
inline constexpr const char* kWordStartErrorBefore = "Виникла помилка під час запуску Microsoft Word: ";
// The reason given when the desktop could not open the document: before + path + after.
inline constexpr const char* kDesktopOpenFailedBefore = "не вдалося відкрити документ \"";
inline constexpr const char* kDesktopOpenFailedAfter = "\" програмою робочого столу";

// The protocol entry frame.
inline constexpr const char* kPageCaption = "&1. Протокол ДВК (голосування у територіальному виборчому окрузі)";
inline constexpr const char* kGroupPreliminary = " Попередня інформація ";
inline constexpr const char* kGroupItems = " Пункти протоколу ДВК ";
inline constexpr const char* kGroupCandidates = " Результат голосування по кандидатах на пост Президента України ";
inline constexpr const char* kTvoBalTotalCaption =
    "Кількість бюлетенів, отриманих в ОВК відповідно до витягу (або виготовлених ДВК)";
inline constexpr const char* kItem1Caption = "п.1 Кількість виборчих бюлетенів, одержаних або виготовлених ДВК";
inline constexpr const char* kItem1Hint = "п.1 Кількість виборчіх бюлетенів одержаних ДВК (або виготовлених ДВК)";
inline constexpr const char* kItem2Caption = "п.2 Кількість виборців, внесених до списку виборців";
inline constexpr const char* kItem3Caption = "п.3 Кількість виборців у списках за місцем перебування";
inline constexpr const char* kItem4Caption = "п.4 Кількість невикористаних бюлетенів";
inline constexpr const char* kItem5Caption =
    "п.5 Кількість виборців, які отримали виборчі бюлетені у приміщенні для голосування";
inline constexpr const char* kItem6Caption = "п.6 Кількість виборців, які отримали виборчі бюлетені за місцем перебування";
inline constexpr const char* kItem7Caption = "п.7 Загальна кількість виборців, які отримали бюлетені";
inline constexpr const char* kItem8Caption = "п.8 Кількість виборчих бюлетенів, що не підлягають врахуванню";
inline constexpr const char* kItem9Caption = "п.9 Кількість виборців, які взяли участь у голосуванні";
inline constexpr const char* kItem10Caption = "п.10 бюлетенів, визнаних недійсними";
inline constexpr const char* kItem11Caption = "п.11 Кількість голосів виборців, поданих за всіх кандидатів";
inline constexpr const char* kAkt1Caption = "Розбіжність у даних №1 (ч.10 ст.73, ч.5 ст.75)";
inline constexpr const char* kAkt2Caption = "Розбіжність у даних №2 (ч.14 ст.78)";
inline constexpr const char* kAkt3Caption = "Розбіжність у даних №3 (ч.11 ст.78)";
inline constexpr const char* kAkt4Caption = "Розбіжність у даних №4 (ч.30 ст.78)";
inline constexpr const char* kVotingInvalidCaption = "Ознака визнання голосування недійсним";
inline constexpr const char* kIsRecalcCaption = "Ознака повторного підрахунку голосів в ОВК";
inline constexpr const char* kClearQuestion = "Ви дійсно хочете очистити дані?";

// The control check.
inline constexpr const char* kNoErrorsFound = "Помилок не виявлено.";
inline constexpr const char* kControlRunError = "Виникла помилка при виконанні \"Контроль параметрів\".";
inline constexpr const char* kControlHeader = "Параметри повинні відповідати наступним умовам:";
// 30 em dashes.
inline constexpr const char* kControlDashes = "——————————————————————————————";

}  // namespace tarvelon::texts
