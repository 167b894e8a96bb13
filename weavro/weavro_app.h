// WeavroApp: the studio's one window. It lists the workflow definitions of the shared database,
// shows the selected definition's graph as editable JSON, saves it back and starts runs. The
// widgets only gather text and show results; what an action does to the store and the sync
// journal lives in workflow_actions.h.
//
//   QWidget root;
//   WeavroApp app(&root);  // obtains the SDK, checks the database, builds the panes, lists
//   root.show();
#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "core/json_text.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace ovix::sdk {
class OVIXClientSDK;
}

namespace ovix::weavro {

// The modal boxes the window shows. Tests hand in their own to record what would be shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(const QString& title, const QString& text) = 0;
  virtual void warning(const QString& title, const QString& text) = 0;
  virtual void error(const QString& title, const QString& text) = 0;
};

// QMessageBox over a parent window.
class MessageBoxDialogs : public Dialogs {
 public:
  explicit MessageBoxDialogs(QWidget* parent) : parent_(parent) {}
  void information(const QString& title, const QString& text) override;
  void warning(const QString& title, const QString& text) override;
  void error(const QString& title, const QString& text) override;

 private:
  QWidget* parent_;
};

inline constexpr const char* kDialogTitle = "Weavro";

class WeavroApp : public QObject {
 public:
  // Builds the window on `root`. Throws what get_sdk() throws (the window is then not built).
  // `dialogs`, when given, must outlive the window; otherwise message boxes are shown.
  explicit WeavroApp(QWidget* root, Dialogs* dialogs = nullptr);
  ~WeavroApp() override;

  QWidget* root() const { return root_; }
  QListWidget* listing() const { return listing_; }
  QPlainTextEdit* editor() const { return editor_; }
  QPlainTextEdit* logs() const { return logs_; }
  QPushButton* new_button() const { return new_button_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* run_button() const { return run_button_; }
  // The definition Save and Run act on; absent until a row is selected or New is pressed.
  const std::optional<std::string>& current_definition_id() const { return wf_def_id_; }

 private:
  void check_database();
  void build_layout();
  void bind_shortcuts();
  void reload();

  void on_new();
  void on_select();
  // The editor's graph for Save and Run; nullopt after showing the warning or the parse error.
  std::optional<ovix::Json> graph_to_act_on(const char* no_selection_warning);
  void on_save();
  void on_run();
  // Runs an action; a failure other than those the action shows ends it and goes to stderr.
  template <typename Action>
  void guarded(const char* name, Action&& action);
  void append_log(const std::string& line);

  QWidget* root_;
  std::optional<MessageBoxDialogs> own_dialogs_;
  Dialogs* dialogs_;
  sdk::OVIXClientSDK* sdk_ = nullptr;
  std::optional<std::string> wf_def_id_;

  QListWidget* listing_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QPlainTextEdit* logs_ = nullptr;
  QPushButton* new_button_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* run_button_ = nullptr;
};

}  // namespace ovix::weavro
