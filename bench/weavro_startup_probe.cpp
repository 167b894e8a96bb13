// Start-up probe for the studio: shows either the studio window or a bare window of the same size
// and exits once the first frame has been painted, printing the milliseconds since the process was
// started. The start instant is OVIX_PROBE_T0_NS (wall-clock nanoseconds, as `date +%s%N` prints
// them, taken by the launcher just before it starts the probe).
//
//   weavro_startup_probe weavro|bare
//   weavro_startup_probe seed N      stores N workflow definitions in %APPDATA%\OVIX
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "ovix_client_sdk/sdk.h"
#include "weavro/weavro_app.h"

namespace {

std::optional<long long> start_ns() {
  const char* text = std::getenv("OVIX_PROBE_T0_NS");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::atoll(text);
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reports once the first paint of the watched window has been completed, then ends the loop.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(long long t0) : t0_(t0) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // A zero timer fires after the whole paint pass, children included, has been flushed.
      QTimer::singleShot(0, this, [this] {
        std::printf("%.3f\n", static_cast<double>(now_ns() - t0_) / 1e6);
        std::fflush(stdout);
        QApplication::exit(0);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  long long t0_;
  bool seen_ = false;
};

int seed(int count) {
  const auto& store = *ovix::sdk::get_sdk().store;
  for (int i = 0; i < count; ++i) {
    ovix::Json graph{{"nodes", ovix::Json::array({ovix::Json{{"id", "start"}, {"type", "trigger"}}})},
                     {"edges", ovix::Json::array()}};
    store.upsert_workflow_definition({.definition_id = std::nullopt,
                                      .name = "flow_" + std::to_string(i),
                                      .workflow_json = graph,
                                      .project_id = std::nullopt,
                                      .description = std::nullopt,
                                      .version = 1});
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc > 2) return seed(std::atoi(argv[2]));
  if (mode != "weavro" && mode != "bare") {
    std::cerr << "usage: weavro_startup_probe weavro|bare | seed N" << std::endl;
    return 2;
  }
  const auto t0 = start_ns();
  if (!t0) {
    std::cerr << "weavro_startup_probe: OVIX_PROBE_T0_NS is not set" << std::endl;
    return 2;
  }

  QApplication application(argc, argv);
  QWidget root;
  FirstPaint watcher(*t0);
  root.installEventFilter(&watcher);
  std::unique_ptr<ovix::weavro::WeavroApp> app;
  try {
    if (mode == "weavro") {
      app = std::make_unique<ovix::weavro::WeavroApp>(&root);
    } else {
      root.setWindowTitle("OVIX Weavro");
      root.resize(1100, 720);
    }
  } catch (const std::exception& e) {
    std::cerr << "weavro_startup_probe: cannot start: " << e.what() << std::endl;
    return 1;
  }
  root.show();
  return application.exec();
}
