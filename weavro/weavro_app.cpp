/*
 * Builds the studio window on a widget supplied by the caller and connects its buttons, shortcuts
 * and list to the workflow actions. Button clicks and row selections run inside guarded(), and
 * shortcuts click the buttons, so an exception ends the action and not the event loop. The
 * handlers share wf_def_id_, which New and a row selection set and which Save and Run need before
 * they read the editor. Construction has a fixed order: the SDK comes first, then the database
 * check, the widgets, the shortcuts that refer to the buttons, and finally the first listing.
 */
#include "weavro/weavro_app.h"

#include <exception>
#include <iostream>
#include <utility>

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

#include "ovix_client_sdk/sdk.h"
#include "ovix_client_sdk/store/legacy_import.h"
#include "weavro/workflow_actions.h"

namespace ovix::weavro {

namespace {

// At this starting width the centre pane gets 512 px: 1100 less the side panes (260 + 300), two
// gaps of 6 and two window margins of 8. Only the centre pane grows or shrinks with the window.
constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 720;
constexpr int kLeftPaneWidth = 260;
constexpr int kRightPaneWidth = 300;
// The list and the editor share one colour; a strip of window background keeps them apart.
constexpr int kPaneGap = 6;

// Colours are flat: every widget that shows one is styled, so no platform style shades it.
constexpr const char* kStyleSheet = R"(
#weavroRoot, #topBar, #body, #leftPane, #centrePane, #rightPane { background-color: #111827; }
QLabel#paneLabel { color: #e5e7eb; background-color: #111827; padding: 2px 0px; }
#topBar QPushButton { color: #ffffff; border: none; padding: 6px 14px; }
#topBar QPushButton#newButton, #topBar QPushButton#saveButton { background-color: #059669; }
#topBar QPushButton#runButton { background-color: #0ea5e9; }
QListWidget#listing { background-color: #1f2937; color: #e5e7eb; border: none; }
QPlainTextEdit#editor { background-color: #1f2937; color: #e5e7eb; border: none; }
QPlainTextEdit#logs { background-color: #0f172a; color: #cbd5e1; border: none; }
#weavroRoot QScrollBar { background-color: #111827; width: 10px; height: 10px; margin: 0px; }
#weavroRoot QScrollBar::handle { background-color: #374151; border-radius: 4px; min-width: 24px; min-height: 24px; }
#weavroRoot QScrollBar::add-line, #weavroRoot QScrollBar::sub-line { width: 0px; height: 0px; }
#weavroRoot QScrollBar::add-page, #weavroRoot QScrollBar::sub-page { background: none; }
)";

QString qtext(const std::string& utf8) { return QString::fromStdString(utf8); }

// The object name is what the style sheet selects on, so a name changed here must be changed in
// kStyleSheet too, or the widget loses its colours.
QFrame* make_frame(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::NoFrame);
  return frame;
}

QLabel* make_label(QWidget* parent, const char* text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("paneLabel");
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

// The tooltip is built from the same key list that is bound later, for example "Run workflow (F5,
// Ctrl+R)". Native text shows the keys as the platform writes them.
QPushButton* make_button(QWidget* parent, const char* name, const char* text, const QList<QKeySequence>& keys) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  QStringList key_texts;
  for (const auto& key : keys) key_texts << key.toString(QKeySequence::NativeText);
  button->setToolTip(QStringLiteral("%1 (%2)").arg(text, key_texts.join(", ")));
  return button;
}

QVBoxLayout* pane_layout(QWidget* pane) {
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// Used for both the tooltips and bind_shortcuts(), so the keys shown and the keys that work cannot
// drift apart.
const QList<QKeySequence> kNewKeys = {QKeySequence(Qt::CTRL | Qt::Key_N)};
const QList<QKeySequence> kSaveKeys = {QKeySequence(Qt::CTRL | Qt::Key_S)};
const QList<QKeySequence> kRunKeys = {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)};

}  // namespace

// The three boxes are modal: each call returns only after the user closes the box, so the calling
// handler waits.
void MessageBoxDialogs::information(const QString& title, const QString& text) {
  QMessageBox::information(parent_, title, text);
}
void MessageBoxDialogs::warning(const QString& title, const QString& text) {
  QMessageBox::warning(parent_, title, text);
}
void MessageBoxDialogs::error(const QString& title, const QString& text) {
  QMessageBox::critical(parent_, title, text);
}

// Without dialogs from the caller, the message boxes live in own_dialogs_ inside this object, so
// the pointer stays valid as long as the window object does.
WeavroApp::WeavroApp(QWidget* root, Dialogs* dialogs) : QObject(root), root_(root), dialogs_(dialogs) {
  if (dialogs_ == nullptr) dialogs_ = &own_dialogs_.emplace(root_);

  root_->setObjectName("weavroRoot");
  root_->setWindowTitle("OVIX Weavro");
  root_->resize(kWindowWidth, kWindowHeight);
  root_->setStyleSheet(kStyleSheet);

  // get_sdk() may throw, so it runs before any child widget is created. The name, title, size and
  // style of the root are already set by then.
  sdk_ = &sdk::get_sdk();
  check_database();
  wf_def_id_.reset();
  build_layout();
  bind_shortcuts();
  // Guarded, so a failed first listing leaves an open window with an empty list instead of ending
  // construction.
  guarded("reload", [this] { reload(); });
}

WeavroApp::~WeavroApp() = default;

// Tries the store's own check, then one retry through the config directory. Both failures are only
// printed, so the window still opens and later actions report their own errors.
void WeavroApp::check_database() {
  try {
    sdk_->store->ensure_db_exists();
  } catch (const std::exception& e) {
    std::cout << "Database init error: " << e.what() << std::endl;
    try {
      store::ensure_shared_store_ready(sdk_->config_dir);
    } catch (const std::exception& retry) {
      std::cout << "Database init retry failed: " << retry.what() << std::endl;
    }
  }
}

// Each widget gets a parent, so Qt deletes it with the root and the member pointers own nothing.
// They are null until this has run, which is why bind_shortcuts() and reload() come later.
void WeavroApp::build_layout() {
  auto* outer = new QVBoxLayout(root_);
  // The top bar and the body both keep 8 px to the window's sides; the bar 6 px above and below.
  outer->setContentsMargins(8, 6, 8, 0);
  outer->setSpacing(6);

  auto* top_bar = make_frame(root_, "topBar");
  auto* bar = new QHBoxLayout(top_bar);
  bar->setContentsMargins(4, 0, 4, 0);
  bar->setSpacing(8);
  new_button_ = make_button(top_bar, "newButton", "New workflow", kNewKeys);
  save_button_ = make_button(top_bar, "saveButton", "Save graph", kSaveKeys);
  run_button_ = make_button(top_bar, "runButton", "Run workflow", kRunKeys);
  bar->addWidget(new_button_);
  bar->addWidget(save_button_);
  bar->addWidget(run_button_);
  bar->addStretch(1);
  outer->addWidget(top_bar);

  auto* body = make_frame(root_, "body");
  auto* panes = new QHBoxLayout(body);
  panes->setContentsMargins(0, 0, 0, 0);
  panes->setSpacing(kPaneGap);
  // The stretch of 1 gives the body all the height that the top bar does not need.
  outer->addWidget(body, 1);

  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  auto* left = make_frame(body, "leftPane");
  left->setFixedWidth(kLeftPaneWidth);
  auto* left_layout = pane_layout(left);
  left_layout->addWidget(make_label(left, "Workflows"));
  listing_ = new QListWidget(left);
  listing_->setObjectName("listing");
  listing_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are one line each: the list lays out a thousand rows without measuring every one.
  listing_->setUniformItemSizes(true);
  left_layout->addWidget(listing_, 1);
  panes->addWidget(left);

  auto* centre = make_frame(body, "centrePane");
  auto* centre_layout = pane_layout(centre);
  centre_layout->addWidget(make_label(centre, "Graph JSON"));
  editor_ = new QPlainTextEdit(centre);
  editor_->setObjectName("editor");
  editor_->setFont(mono);
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  centre_layout->addWidget(editor_, 1);
  panes->addWidget(centre, 1);

  auto* right = make_frame(body, "rightPane");
  right->setFixedWidth(kRightPaneWidth);
  auto* right_layout = pane_layout(right);
  right_layout->addWidget(make_label(right, "Execution Logs"));
  logs_ = new QPlainTextEdit(right);
  logs_->setObjectName("logs");
  logs_->setFont(mono);
  logs_->setReadOnly(true);
  right_layout->addWidget(logs_, 1);
  panes->addWidget(right);

  // Passing this as the context object makes Qt drop the connections when the WeavroApp is
  // destroyed, so the captured pointer is not used after that.
  connect(new_button_, &QPushButton::clicked, this, [this] { guarded("new", [this] { on_new(); }); });
  connect(save_button_, &QPushButton::clicked, this, [this] { guarded("save", [this] { on_save(); }); });
  connect(run_button_, &QPushButton::clicked, this, [this] { guarded("run", [this] { on_run(); }); });
  // The signal also fires when the selection becomes empty, for example after a Ctrl+click on the
  // selected row. on_select() has to cope with that.
  connect(listing_, &QListWidget::itemSelectionChanged, this,
          [this] { guarded("select", [this] { on_select(); }); });
}

void WeavroApp::bind_shortcuts() {
  const auto bind = [this](const QList<QKeySequence>& keys, QPushButton* button) {
    for (const auto& key : keys) {
      auto* shortcut = new QShortcut(key, root_);
      // A shortcut clicks the button instead of calling the handler, so both take the same guarded
      // path and a disabled button would disable its keys as well.
      connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
  };
  bind(kNewKeys, new_button_);
  bind(kSaveKeys, save_button_);
  bind(kRunKeys, run_button_);
}

// Qt does not support exceptions that leave a slot, so everything is caught here, including types
// not derived from std::exception. The name only labels the message, as in "weavro: save failed:
// ...".
template <typename Action>
void WeavroApp::guarded(const char* name, Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const std::exception& e) {
    std::cerr << "weavro: " << name << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "weavro: " << name << " failed" << std::endl;
  }
}

// The list is cleared before the store is read, so a failed read leaves it empty rather than out
// of date. Reloading drops the selected row but leaves wf_def_id_ alone, so Save and Run keep
// their target.
void WeavroApp::reload() {
  listing_->clear();
  QStringList rows;
  for (const auto& row : sdk_->store->list_workflow_definitions()) rows.append(qtext(definition_row_text(row)));
  listing_->addItems(rows);
}

void WeavroApp::on_new() {
  // If the creation throws, the previous id, list and editor text all stay as they were.
  wf_def_id_ = create_definition(*sdk_->store);
  reload();
  editor_->setPlainText(kEmptyGraphText);
}

void WeavroApp::on_select() {
  const auto selected = listing_->selectedItems();
  if (selected.isEmpty()) return;
  // The row has no data besides its text, so the id is read back out of it. The format from
  // definition_row_text() and the parsing here must change together.
  const std::string id = definition_id_from_row(selected.front()->text().toStdString());
  wf_def_id_ = id;
  std::optional<std::string> text;
  try {
    text = load_definition_text(sdk_->store->db_path(), id);
  } catch (const Json::exception&) {
    // The row was there but its text is no JSON: the editor was cleared before the parse.
    editor_->clear();
    // Thrown on so that guarded() ends the action and prints the reason.
    throw;
  }
  if (text) editor_->setPlainText(qtext(*text));
}

// A missing selection is reported first, and the editor text is then not parsed at all. A returned
// graph therefore also means that wf_def_id_ is set, and on_save() and on_run() rely on this when
// they dereference it.
std::optional<Json> WeavroApp::graph_to_act_on(const char* no_selection_warning) {
  if (!wf_def_id_) {
    dialogs_->warning(kDialogTitle, no_selection_warning);
    return std::nullopt;
  }
  try {
    return parse_editor_text(editor_->toPlainText().toStdString());
  } catch (const Json::exception& e) {  // a syntax error, or a number out of range
    dialogs_->error(kDialogTitle, QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

void WeavroApp::on_save() {
  auto graph = graph_to_act_on("Select or create a workflow.");
  if (!graph) return;
  save_definition(*sdk_->store, *wf_def_id_, *graph);
  // Reached only when save_definition() did not throw; a failed save goes to stderr through
  // guarded() and shows no box.
  dialogs_->information(kDialogTitle, "Saved.");
}

void WeavroApp::on_run() {
  auto graph = graph_to_act_on("Select a workflow definition.");
  if (!graph) return;
  // The run uses the graph in the editor, including edits that were not saved. The log lines
  // appear together once run_workflow() has returned.
  const RunResult result = run_workflow(*sdk_->store, *sdk_->sync, *wf_def_id_, *graph);
  for (const auto& line : result.log) append_log(line);
}

void WeavroApp::append_log(const std::string& line) {
  // A separate cursor can write to the document although the widget is read-only for the user, and
  // it appends at the end wherever the visible cursor stands. Moving the visible cursor afterwards
  // scrolls to the newest line.
  QTextCursor end(logs_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(qtext(line) + '\n');
  logs_->moveCursor(QTextCursor::End);
  logs_->ensureCursorVisible();
}

}  // namespace ovix::weavro
