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

}  // namespace tarvelon::texts
