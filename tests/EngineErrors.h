// Test helpers that tell what a failure says: one set for every test program.
// Each runs f once and catches only the exception type it names; any other
// exception passes on to the test.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/ABSException.h"

namespace tarvelon::testing {

// The exception of type E that f raises; when f raises none the test fails
// (a non-fatal failure) and the result is empty.
template <class E, class F>
std::optional<E> CatchError(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no exception of the expected type was raised";
  return std::nullopt;
}

// The EABSException that f raises; when f raises none the test fails and the
// result is an exception with code 0 and the text "none".
template <class F>
EABSException CatchEngineError(F&& f) {
  return CatchError<EABSException>(std::forward<F>(f)).value_or(EABSException(0, "none"));
}

// The native code of the EABSException that f raises; 0 when f raises none.
template <class F>
int CodeOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const EABSException& e) {
    return e.NativeError();
  }
  return 0;
}

// The whole message (with its native error suffix) of the EABSException that
// f raises; empty when f raises none.
template <class F>
std::string MessageOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const EABSException& e) {
    return e.what();
  }
  return "";
}

// "<native code>: <message>" of the EABSException that f raises; "no error"
// when f raises none.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const EABSException& e) {
    return std::to_string(e.NativeError()) + ": " + e.Message();
  }
  return "no error";
}

}  // namespace tarvelon::testing
