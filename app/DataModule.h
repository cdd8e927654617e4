// What the program's windows need of the data module: the connection state
// and the operations on the candidate and protocol tables. TdmData is the
// implementation on the database; tests use recording ones.
//
// Text passed to and returned from the statement operations is engine text
// (cp1251); the windows convert at their edge.
#pragma once
#include <QString>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/DataFile.h"

namespace tarvelon {

// One value bound, in order, to a statement's parameters: an integer, a
// boolean, a single character (bound as a string of that character), a
// float or a string. std::monostate stands for a value of any other kind: it
// binds nothing but still uses up its position.
using TSqlValue = std::variant<std::monostate, int32_t, bool, char, double, std::string>;

// A value read from a statement's result, typed as the program's variant:
// unassigned (std::monostate), integer, large integer, boolean, float or
// engine text.
using TVariant = std::variant<std::monostate, int32_t, int64_t, bool, double, std::string>;

class IDataModule : public ICandidateTarget {
 public:
  // True while the database is connected.
  virtual bool Connected() const = 0;
  // Disconnects if connected; errors while disconnecting are ignored.
  virtual void CloseDatabase() = 0;
  // Resets every candidate's vote count and the figures of the protocol rows
  // (all rows for kind 0 or less, else those of that protocol type).
  virtual bool ClearTableData(int32_t kind) = 0;
  // The election code (parameter ELECT), 0 until read.
  virtual int32_t ElectionCode() const = 0;
  // The instruction document's file name without folder (parameter HELP).
  virtual QString InstructionFileName() const = 0;

  // The first column of the first row of a query. Without a connection the
  // result is left as it is; with no row or NULL there it is reset by its
  // current type (integer 0, false, empty text; anything else integer 0).
  // Errors of the query pass to the caller.
  virtual void ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>& values, TVariant& result) = 0;
  // As ResultExecSQL, but no row or NULL gives a copy of def.
  virtual void ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>& values,
                             TVariant& result) = 0;
  // The value of parameter code of t_parameter as text; def for a missing
  // code or a NULL value.
  virtual void GetParamValue(const std::string& def, const std::string& code, std::string& value) = 0;
  // The sum of the candidates' vote counts for kind 1 (0 for none).
  virtual int32_t GetVoteTotalCount(int32_t kind) = 0;
  // Writes the instruction document of row insId beside the executable under
  // InstructionFileName() and returns its path; empty when there is none (or
  // the name is refused). Errors of the query pass to the caller.
  virtual QString GetMsWordInstruction(int32_t insId) = 0;
};

// The path of an instruction document named name in folder (with its
// trailing separator); empty when the name is empty, ".", "..", or holds a
// separator or NUL, since the name comes from the database and may name a
// file of that folder only.
QString InstructionFilePath(const QString& folder, const QString& name);

}  // namespace tarvelon
