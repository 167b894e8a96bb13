// The studio: one window over the shared store, one event loop until the window is closed.
#include <exception>
#include <iostream>

#include <QApplication>
#include <QWidget>

#include "weavro/weavro_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget root;
  try {
    ovix::weavro::WeavroApp app(&root);
    root.show();
    return application.exec();
  } catch (const std::exception& e) {
    // The SDK names the file it could not use (a broken sdk_config.json, an unusable database).
    std::cerr << "weavro: cannot start: " << e.what() << std::endl;
    return 1;
  }
}
