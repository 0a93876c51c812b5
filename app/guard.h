// The guards of the window logic: HeldViews around a table's changes and scans,
// and the one guard around every handler connected to a Qt signal.
//
// Qt leaves undefined what happens to an exception thrown through a
// signal-slot call, and QApplication::notify only sees events. So each
// connection wraps its handler:
//
//   connect(bouton, &QPushButton::clicked, this, Guarded([this] { boutonClick(); }));
//
// and an exception that escapes the handler goes to the standard error report
// (seams::errorReport()), which shows its message; the event loop goes on.
// The wrapper takes the signal's arguments and passes on those the handler
// accepts.
#pragma once

#include <functional>
#include <utility>

#include "db/db_dataset.h"

// Holds the views of a dataset for the life of the object: the controls bound
// to it are refreshed once, when it ends, however the scope is left.
class HeldViews {
 public:
  explicit HeldViews(db::DataSet& dataset) : dataset_(dataset) { dataset_.DisableControls(); }
  ~HeldViews() { dataset_.EnableControls(); }
  HeldViews(const HeldViews&) = delete;
  HeldViews& operator=(const HeldViews&) = delete;

 private:
  db::DataSet& dataset_;
};

// Runs `handler`, sending an escaped std::exception to the error report.
void RunGuarded(const std::function<void()>& handler);

template <typename Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)](
             auto&&... args) -> decltype(handler(std::forward<decltype(args)>(args)...), void()) {
    RunGuarded([&] { handler(std::forward<decltype(args)>(args)...); });
  };
}
