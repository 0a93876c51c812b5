/*
 * Reports a handler's std::exception and returns normally, so its caller carries on.
 */
#include "app/guard.h"

#include <exception>

#include "app/seams.h"

void RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    seams::errorReport().Show(e);
  }
}
