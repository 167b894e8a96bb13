// End-to-end flows of the studio window: real widgets, clicked and typed into, over a real shared
// database in a temporary APPDATA. get_sdk() is process-wide, so every flow shares one config
// directory and seeds the rows it looks at.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "core/sqlite.h"
#include "ovix_client_sdk/sdk.h"
#include "weavro/weavro_app.h"
#include "weavro/workflow_actions.h"

using ovix::Json;
using ovix::weavro::WeavroApp;

namespace {

// One recorded dialog call; kind is "information", "warning" or "error", after the method that was
// called.
struct Shown {
  QString kind;
  QString title;
  QString text;
};

// Each call is appended to `shown` in call order and returns at once, so a click that raises a
// dialog comes straight back to the test, which then checks the record.
class RecordingDialogs : public ovix::weavro::Dialogs {
 public:
  void information(const QString& title, const QString& text) override { shown.push_back({"information", title, text}); }
  void warning(const QString& title, const QString& text) override { shown.push_back({"warning", title, text}); }
  void error(const QString& title, const QString& text) override { shown.push_back({"error", title, text}); }
  std::vector<Shown> shown;
};

// One window on its own root, shown, with its dialogs recorded.
struct Studio {
  Studio() : root(std::make_unique<QWidget>()), app(new WeavroApp(root.get(), &dialogs)) {
    root->show();
    // A timeout is only logged; the flow goes on and its own checks decide the result.
    if (!QTest::qWaitForWindowExposed(root.get())) qWarning("window not exposed");
  }
  // Declaration order matters. The app is built last because it is given both root and the address
  // of dialogs, and destruction runs backwards, so root takes the app down while dialogs still
  // exists.
  RecordingDialogs dialogs;
  std::unique_ptr<QWidget> root;
  WeavroApp* app;  // owned by root

  // Finds a row by parsing the id back out of its text, so it relies on the format that
  // definition_row_text() writes. Gives nullptr when the definition is not listed.
  QListWidgetItem* row_of(const std::string& id) const {
    for (int i = 0; i < app->listing()->count(); ++i) {
      auto* item = app->listing()->item(i);
      if (ovix::weavro::definition_id_from_row(item->text().toStdString()) == id) return item;
    }
    return nullptr;
  }
  // Clicks the list row of a definition, as the user would.
  bool select(const std::string& id) const {
    QListWidgetItem* item = row_of(id);
    if (item == nullptr) return false;
    // The database is shared and grows with each flow, so the row may lie outside the visible part
    // of the list, where a click would miss it.
    app->listing()->scrollToItem(item);
    // visualItemRect() is in viewport coordinates, and the viewport is the widget that takes the
    // mouse events, so the click must go there and not to the list itself.
    QTest::mouseClick(app->listing()->viewport(), Qt::LeftButton, {},
                      app->listing()->visualItemRect(item).center());
    return true;
  }
  void click(QPushButton* button) const { QTest::mouseClick(button, Qt::LeftButton); }
  // Replaces the whole text in one step; no key events are sent.
  void type_graph(const QString& text) const { app->editor()->setPlainText(text); }
};

const ovix::store::SharedStore& store() { return *ovix::sdk::get_sdk().store; }

// A fresh connection for each call, separate from the store's own, so the tests read what has
// really been written to the database file.
ovix::db::Connection open_db() { return ovix::db::Connection(store().db_path(), ovix::db::OpenOptions{}); }

// Columns come back as stored: workflow_json is text here, not a parsed value, so tests can
// compare its exact spelling.
Json definition_row(const std::string& id) {
  return open_db().query_one("SELECT * FROM workflow_definitions WHERE id = ?", {id});
}

// No id is passed in; the returned one is how a test finds its row again. Names may repeat, as
// data-driven flows seed the same name once per data row.
std::string seed_definition(const std::string& name, const Json& graph = Json::object()) {
  return store().upsert_workflow_definition({.definition_id = std::nullopt,
                                             .name = name,
                                             .workflow_json = graph,
                                             .project_id = std::nullopt,
                                             .description = std::nullopt,
                                             .version = 1});
}

// What any write by an action would change.
Json db_fingerprint() {
  // The counts catch inserted rows. max(updated_at) is there for an update of an existing
  // definition, which leaves the counts as they were.
  return open_db().query_one(
      "SELECT (SELECT count(*) FROM workflow_definitions) AS defs,"
      " (SELECT max(updated_at) FROM workflow_definitions) AS last_def,"
      " (SELECT count(*) FROM workflow_executions) AS runs, (SELECT count(*) FROM sync_events) AS events");
}

// Runs the parser on the same text to get the expected message, so the tests do not spell out the
// JSON library's wording. Returns an empty string when the text parses.
QString parser_error(const QString& text) {
  try {
    ovix::weavro::parse_editor_text(text.toStdString());
  } catch (const Json::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// Values are compared as text so that a failing QCOMPARE can print both sides.
QString dump(const Json& value) { return QString::fromStdString(value.dump()); }

// Skipping empty parts drops the piece after the final newline: "a\nb\n" gives two lines, not
// three.
QStringList lines_of(const QString& text) { return text.split('\n', Qt::SkipEmptyParts); }

// Lets a data row name a button before any window exists; button_of() turns it into the widget
// once the flow has opened its Studio.
enum class Button { New, Save, Run };

QPushButton* button_of(const WeavroApp& app, Button which) {
  switch (which) {
    case Button::New: return app.new_button();
    case Button::Save: return app.save_button();
    case Button::Run: return app.run_button();
  }
  return nullptr;
}

}  // namespace

// Needed for Button to be used as a test data column. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Button)

class WeavroAppTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(appdata_.isValid());
    // Qt Test runs initTestCase() before the flows, so the directory is in place before one of
    // them reaches the process-wide SDK.
    qputenv("APPDATA", appdata_.path().toUtf8());
    // A value inherited from the caller's environment must not reach the flows.
    qunsetenv("OVIX_MODULE_ID");
  }

  void startup_lists_definitions_in_a_laid_out_window() {
    // The order matters: the check on the first row below expects the definition seeded last to be
    // on top.
    seed_definition("older");
    seed_definition("newer");
    Studio s;
    QCOMPARE(s.root->windowTitle(), QString("OVIX Weavro"));
    QCOMPARE(s.root->size(), QSize(1100, 720));
    QVERIFY(!s.app->current_definition_id());

    // Built from the store's own listing instead of written out, so rows left by other flows do
    // not disturb the comparison.
    QStringList expected;
    for (const auto& row : store().list_workflow_definitions())
      expected << QString::fromStdString(ovix::weavro::definition_row_text(row));
    QStringList shown;
    for (int i = 0; i < s.app->listing()->count(); ++i) shown << s.app->listing()->item(i)->text();
    QCOMPARE(shown, expected);
    QVERIFY(shown.first().contains(" | newer | v1"));
    QVERIFY(s.app->listing()->selectedItems().isEmpty());

    QCOMPARE(s.app->listing()->width(), 260);
    QCOMPARE(s.app->logs()->width(), 300);
    // The centre takes the rest, less the window's margins and the gaps between the panes.
    QVERIFY(s.app->editor()->width() >= 1100 - 2 * 8 - 260 - 300 - 2 * 8);
    // The extra 200 pixels must all go to the editor: its least width rises from 1100 - 16 - 260 -
    // 300 - 16 = 508 to 708, while the side panes stay at 260 and 300.
    s.root->resize(1300, 720);
    // The layout may follow the resize only once events have been processed, so this check retries
    // instead of reading the width once.
    QTRY_COMPARE(s.app->listing()->width(), 260);
    QCOMPARE(s.app->logs()->width(), 300);
    QTRY_VERIFY(s.app->editor()->width() >= 1300 - 2 * 8 - 260 - 300 - 2 * 8);
    QVERIFY(s.app->logs()->isReadOnly());
    // QFontInfo describes the font actually in use, not the one asked for, so falling back to a
    // proportional font fails here.
    QVERIFY(QFontInfo(s.app->editor()->font()).fixedPitch());
    QVERIFY(QFontInfo(s.app->logs()->font()).fixedPitch());

    QStringList labels;
    // The search covers all descendants and the whole list is compared, so an additional label or
    // a changed order fails too.
    for (auto* label : s.root->findChildren<QLabel*>()) labels << label->text();
    QCOMPARE(labels, (QStringList{"Workflows", "Graph JSON", "Execution Logs"}));
    QCOMPARE(s.app->new_button()->text(), QString("New workflow"));
    QCOMPARE(s.app->save_button()->text(), QString("Save graph"));
    QCOMPARE(s.app->run_button()->text(), QString("Run workflow"));
    QVERIFY(s.app->new_button()->toolTip().contains("Ctrl+N"));
    QVERIFY(s.app->save_button()->toolTip().contains("Ctrl+S"));
    QVERIFY(s.app->run_button()->toolTip().contains("F5"));
    QVERIFY(s.app->run_button()->toolTip().contains("Ctrl+R"));
  }

  // Colours as painted: a pixel inside each widget's flat background, and its text colour.
  void colours_are_painted_flat_data() {
    // The widget column holds an object name, except "root", which means the window itself. An
    // empty text colour skips the second check.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");
    QTest::newRow("window") << "root" << "#111827" << "";
    QTest::newRow("new") << "newButton" << "#059669" << "#ffffff";
    QTest::newRow("save") << "saveButton" << "#059669" << "#ffffff";
    QTest::newRow("run") << "runButton" << "#0ea5e9" << "#ffffff";
    QTest::newRow("list") << "listing" << "#1f2937" << "#e5e7eb";
    QTest::newRow("editor") << "editor" << "#1f2937" << "#e5e7eb";
    QTest::newRow("logs") << "logs" << "#0f172a" << "#cbd5e1";
    QTest::newRow("label") << "paneLabel" << "#111827" << "#e5e7eb";
  }
  void colours_are_painted_flat() {
    QFETCH(QString, widget);
    QFETCH(QString, background);
    QFETCH(QString, text);
    Studio s;
    // findChild() looks only below the window, so the window itself has to be picked separately.
    QWidget* w = widget == "root" ? s.root.get() : s.root->findChild<QWidget*>(widget);
    QVERIFY(w != nullptr);
    const QImage image = s.root->grab().toImage();
    // A corner away from any text, inside the widget's own background: the bottom of a list or
    // text pane stays empty, the top right of a button or label holds no text.
    auto* pane = qobject_cast<QAbstractScrollArea*>(w);
    // A list or text pane paints its background on its viewport; the outer widget also holds the
    // frame and scroll bars.
    QWidget* area = pane != nullptr ? pane->viewport() : w;
    // For a viewport of 240 by 500 this is the point (237, 497); for a button 100 wide it is (97,
    // 2).
    const QPoint corner(area->width() - 3, pane != nullptr ? area->height() - 3 : 2);
    // The image covers the whole window, so the corner is mapped to window coordinates. For the
    // window itself, (2, 2) falls within its 8 pixel margin, clear of the panes.
    const QPoint probe = w == s.root.get() ? QPoint(2, 2) : area->mapTo(s.root.get(), corner);
    QCOMPARE(image.pixelColor(probe).name(), background);
    if (!text.isEmpty()) {
      // Glyph edges are blended with the background, so the text colour is read from the palette
      // instead of from pixels. The role that holds it depends on the kind of widget.
      const auto role = qobject_cast<QPushButton*>(w) ? QPalette::ButtonText
                        : qobject_cast<QLabel*>(w)   ? QPalette::WindowText
                                                     : QPalette::Text;
      QCOMPARE(w->palette().color(role).name(), text);
    }
  }

  void new_stores_start_node_and_save_stores_the_editor() {
    Studio s;
    s.click(s.app->new_button());
    QVERIFY(s.app->current_definition_id());
    const std::string id = *s.app->current_definition_id();
    Json row = definition_row(id);
    QCOMPARE(row["name"].get<std::string>(), std::string("unnamed_flow"));
    QCOMPARE(row["version"].get<int>(), 1);
    QVERIFY(row["project_id"].is_null());
    // Compared as exact text, including the space after each colon and comma, which a plain dump()
    // would leave out.
    QCOMPARE(row["workflow_json"].get<std::string>(),
             std::string(R"({"nodes": [{"id": "start", "type": "trigger"}], "edges": []})"));
    QCOMPARE(s.app->listing()->item(0)->text(), QString::fromStdString(id + " | unnamed_flow | v1"));
    // The stored row and the editor differ at this point: the row has a start node, while the
    // editor shows the empty graph. Saving without typing therefore replaces the start node with
    // empty lists, as checked below.
    QCOMPARE(s.app->editor()->toPlainText(), QString(ovix::weavro::kEmptyGraphText));

    s.click(s.app->save_button());
    QCOMPARE(s.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(s.dialogs.shown[0].kind, QString("information"));
    QCOMPARE(s.dialogs.shown[0].title, QString("Weavro"));
    QCOMPARE(s.dialogs.shown[0].text, QString("Saved."));
    row = definition_row(id);
    // Save writes its own fixed name over the one that New gave the row.
    QCOMPARE(row["name"].get<std::string>(), std::string("workflow"));
    QCOMPARE(row["workflow_json"].get<std::string>(), std::string(R"({"nodes": [], "edges": []})"));
    // Saving does not reload the list.
    QCOMPARE(s.app->listing()->item(0)->text(), QString::fromStdString(id + " | unnamed_flow | v1"));
  }

  void select_shows_the_stored_graph_data() {
    QTest::addColumn<QString>("stored");  // workflow_json as stored; empty: the row is gone
    QTest::addColumn<QString>("shown");
    // The expected text is indented by two spaces and keeps "nodes" ahead of "edges", so the
    // stored key order survives and is not sorted.
    QTest::newRow("object, non-ASCII kept")
        << QString::fromUtf8(R"({"nodes": [{"id": "a", "label": "Grüße ✓"}], "edges": []})")
        << QString::fromUtf8("{\n  \"nodes\": [\n    {\n      \"id\": \"a\",\n      \"label\": \"Grüße ✓\"\n"
                             "    }\n  ],\n  \"edges\": []\n}");
    QTest::newRow("array") << R"([1, "two"])" << "[\n  1,\n  \"two\"\n]";
    QTest::newRow("not JSON: editor cleared") << "{broken" << "";
    QTest::newRow("row gone: editor kept") << "" << "stale text";
  }
  void select_shows_the_stored_graph() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    const std::string id = seed_definition("selectable");
    // The window opens before the row is changed, so its list still offers the definition. In the
    // "row gone" case the click lands on an entry that no longer has a row behind it.
    Studio s;
    if (stored.isEmpty()) {
      open_db().execute("DELETE FROM workflow_definitions WHERE id = ?", {id});
    } else {
      // Written with plain SQL because the store takes a parsed Json value and so could not be
      // given text such as "{broken".
      open_db().execute("UPDATE workflow_definitions SET workflow_json = ? WHERE id = ?", {stored.toStdString(), id});
    }
    // A known text in the editor shows whether selecting replaced it, cleared it or left it alone.
    s.type_graph("stale text");
    QVERIFY(s.select(id));
    QCOMPARE(s.app->editor()->toPlainText(), shown);
    QCOMPARE(s.app->current_definition_id().value_or(""), id);
    QVERIFY(s.dialogs.shown.empty());

    // Whatever the editor showed, the selected row is the one Save writes.
    s.type_graph(R"({"k": 1})");
    // In the "row gone" case this save brings the definition back under the same id.
    s.click(s.app->save_button());
    QCOMPARE(definition_row(id)["workflow_json"].get<std::string>(), std::string(R"({"k": 1})"));
  }

  void refusals_write_nothing_data() {
    QTest::addColumn<Button>("button");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");  // empty: the parser's own text
    QTest::newRow("save, nothing selected") << Button::Save << false << "{}" << "warning" << "Select or create a workflow.";
    QTest::newRow("run, nothing selected") << Button::Run << false << "{}" << "warning" << "Select a workflow definition.";
    QTest::newRow("save, empty editor") << Button::Save << true << "" << "error" << "";
    QTest::newRow("run, blank editor") << Button::Run << true << "  \n " << "error" << "";
    QTest::newRow("save, invalid JSON") << Button::Save << true << R"({"nodes": [})" << "error" << "";
    QTest::newRow("run, invalid JSON") << Button::Run << true << "nope" << "error" << "";
    // The text follows JSON's grammar, but 1e400 is beyond the largest double, about 1.8e308, so
    // the parser refuses it for its range.
    QTest::newRow("run, number out of range") << Button::Run << true << "[1e400]" << "error" << "";
  }
  void refusals_write_nothing() {
    QFETCH(Button, button);
    QFETCH(bool, selected);
    QFETCH(QString, editor);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const std::string id = seed_definition("refusing");
    Studio s;
    if (selected) QVERIFY(s.select(id));
    s.type_graph(editor);
    // Taken after the selection and the typing, right before the click, so only the button's
    // action can make a difference.
    const Json before = db_fingerprint();
    s.click(button_of(*s.app, button));
    QCOMPARE(dump(db_fingerprint()), dump(before));
    QCOMPARE(s.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(s.dialogs.shown[0].kind, kind);
    QCOMPARE(s.dialogs.shown[0].title, QString("Weavro"));
    // An empty expected message stands for a parse failure, whose text comes from parser_error()
    // on the same editor content.
    QCOMPARE(s.dialogs.shown[0].text, message.isEmpty() ? parser_error(editor) : message);
    // Guards the line above: if the text did parse, parser_error() would return an empty string,
    // and an empty dialog would match it.
    QVERIFY(!s.dialogs.shown[0].text.isEmpty());
    QVERIFY(s.app->logs()->toPlainText().isEmpty());
  }

  void save_keeps_the_row_state_data() {
    QTest::addColumn<QString>("sync_state");
    QTest::addColumn<int>("deleted");
    QTest::newRow("local") << "local" << 0;
    QTest::newRow("synced") << "synced" << 0;
    QTest::newRow("deleted through sync") << "synced" << 1;
  }
  void save_keeps_the_row_state() {
    QFETCH(QString, sync_state);
    QFETCH(int, deleted);
    // Name, project, description and version all differ from what Save writes, so the checks below
    // can tell overwritten fields from kept ones.
    const std::string id = store().upsert_workflow_definition(
        {.definition_id = std::nullopt,
         .name = "original",
         .workflow_json = Json::object(),
         .project_id = "p1",
         .description = "d",
         .version = 4});
    const Json created_at = definition_row(id)["created_at"];
    {
      // The block closes this window before the row is checked and another one is opened.
      Studio s;
      QVERIFY(s.select(id));
      // A remote change lands while the row is selected.
      open_db().execute("UPDATE workflow_definitions SET sync_state = ?, deleted = ? WHERE id = ?",
                        {sync_state.toStdString(), deleted, id});
      s.type_graph(R"(["x"])");
      s.click(s.app->save_button());
      QCOMPARE(s.dialogs.shown.back().text, QString("Saved."));
    }
    const Json row = definition_row(id);
    QCOMPARE(row["name"].get<std::string>(), std::string("workflow"));
    // Save always writes version 1 and clears project and description: the 4, "p1" and "d" from
    // above are gone.
    QCOMPARE(row["version"].get<int>(), 1);
    QVERIFY(row["project_id"].is_null());
    QVERIFY(row["description"].is_null());
    QCOMPARE(row["workflow_json"].get<std::string>(), std::string(R"(["x"])"));
    // An unchanged creation time shows that the existing row was updated and not deleted and
    // inserted anew.
    QCOMPARE(dump(row["created_at"]), dump(created_at));
    QCOMPARE(QString::fromStdString(row["sync_state"].get<std::string>()), sync_state);
    QCOMPARE(row["deleted"].get<int>(), deleted);
    // A fresh window loads the list again: a row flagged deleted stays hidden even though it was
    // just saved, and the other two cases are listed.
    Studio reopened;
    QCOMPARE(reopened.row_of(id) != nullptr, deleted == 0);
  }

  void runs_record_journal_and_log() {
    const std::string id = seed_definition("runnable");
    Studio s;
    QVERIFY(s.select(id));
    const QString graph_text = QString::fromUtf8(R"([{"id": "n1"}, "é"])");
    const Json graph = Json::parse(graph_text.toStdString());
    s.type_graph(graph_text);
    // The fraction of a second is optional, and being group 1 it makes the execution id group 2.
    const QRegularExpression queued(
        R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\] execution queued: ([0-9a-f-]{36})$)");

    int total_lines = 0;
    // Eleven runs go one past the limit of ten listed executions. Run 3 adds 1 + 3 = 4 lines; runs
    // 10 and 11 both add 11.
    for (int run = 1; run <= 11; ++run) {
      const QString before = s.app->logs()->toPlainText();
      s.click(s.app->run_button());
      QVERIFY(s.dialogs.shown.empty());
      const QString after = s.app->logs()->toPlainText();
      QVERIFY(after.startsWith(before));  // the log is only appended to
      QVERIFY(after.endsWith('\n'));
      const QStringList lines = lines_of(after.mid(before.size()));
      QCOMPARE(lines.size(), 1 + std::min(run, 10));
      total_lines += lines.size();

      const auto match = queued.match(lines[0]);
      QVERIFY2(match.hasMatch(), qPrintable(lines[0]));
      const std::string execution_id = match.captured(2).toStdString();
      // The store lists the newest execution first: entry 0 must be the one just queued, and the
      // log lines follow the same order.
      const auto executions = store().list_workflow_executions(id);
      for (int i = 1; i < lines.size(); ++i) {
        QCOMPARE(lines[i], QString::fromStdString("- " + executions[i - 1]["id"].get<std::string>() +
                                                  " | running | err=None"));
      }
      QCOMPARE(executions[0]["id"].get<std::string>(), execution_id);

      auto db = open_db();
      const Json execution = db.query_one("SELECT * FROM workflow_executions WHERE id = ?", {execution_id});
      QCOMPARE(execution["workflow_definition_id"].get<std::string>(), id);
      QCOMPARE(execution["name"].get<std::string>(), std::string("workflow_execution"));
      QCOMPARE(execution["status"].get<std::string>(), std::string("running"));
      QVERIFY(execution["error"].is_null());
      // Both sides are parsed and dumped again, so spacing and escaping in the stored text do not
      // count, only the content.
      QCOMPARE(dump(Json::parse(execution["graph_json"].get<std::string>())), dump(graph));
      const Json result = Json::parse(execution["result_json"].get<std::string>());
      QCOMPARE(result.size(), std::size_t{1});
      QVERIFY(result.contains("started_at"));

      // Filtering by this execution's id leaves out events of other runs and flows; each run must
      // journal exactly one, not yet pushed.
      const auto events = db.query("SELECT * FROM sync_events WHERE entity_id = ?", {execution_id});
      QCOMPARE(events.size(), std::size_t{1});
      QCOMPARE(events[0]["event_type"].get<std::string>(), std::string("create"));
      QCOMPARE(events[0]["entity_type"].get<std::string>(), std::string("workflow_execution"));
      QCOMPARE(events[0]["entity_version"].get<int>(), 1);
      QCOMPARE(events[0]["pushed"].get<int>(), 0);
      const Json payload = Json::parse(events[0]["payload_json"].get<std::string>());
      QCOMPARE(dump(payload), dump(Json{{"workflow_definition_id", id}, {"status", "running"}, {"graph", graph}}));
      // Sorted keys would put "graph" first, so this holds the payload to the order in which its
      // keys are written.
      QCOMPARE(payload.begin().key(), std::string("workflow_definition_id"));
    }
    // The total after eleven runs is 2 + 3 + ... + 11 + 11 = 76 lines, so nothing else was written
    // to the log.
    QCOMPARE(lines_of(s.app->logs()->toPlainText()).size(), total_lines);
  }

  void shortcuts_trigger_the_actions_data() {
    QTest::addColumn<QKeySequence>("keys");
    // Nothing is selected in these flows, so each action leaves its own trace: Save and Run warn
    // with different texts, and New sets a current definition.
    QTest::addColumn<QString>("warning");  // empty: New ran
    QTest::newRow("Ctrl+N") << QKeySequence("Ctrl+N") << "";
    QTest::newRow("Ctrl+S") << QKeySequence("Ctrl+S") << "Select or create a workflow.";
    QTest::newRow("F5") << QKeySequence("F5") << "Select a workflow definition.";
    QTest::newRow("Ctrl+R") << QKeySequence("Ctrl+R") << "Select a workflow definition.";
  }
  void shortcuts_trigger_the_actions() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, warning);
    Studio s;
    // Qt delivers shortcuts only in the active window, so being shown is not enough.
    s.root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.root.get()));
    // The keys are sent to the editor, so the shortcuts have to work even while a text widget
    // holds the focus.
    s.app->editor()->setFocus();
    QTest::keySequence(s.app->editor(), keys);
    if (warning.isEmpty()) {
      QVERIFY(s.app->current_definition_id());
      QVERIFY(s.dialogs.shown.empty());
    } else {
      QCOMPARE(s.dialogs.shown.size(), std::size_t{1});
      QCOMPARE(s.dialogs.shown[0].text, warning);
    }
  }

  void broken_config_stops_start_up_naming_the_file() {
    // A directory of its own keeps the broken file away from the one the other flows share. The
    // program runs as a child process because this process has a single SDK of its own.
    QTemporaryDir appdata;
    QVERIFY(QDir().mkpath(appdata.filePath("OVIX")));
    QFile config(appdata.filePath("OVIX/sdk_config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{ not json");
    // Closing flushes the text to disk before the child process reads it.
    config.close();

    QProcess weavro;
    auto env = QProcessEnvironment::systemEnvironment();
    // Replaces the shared directory that initTestCase() put into this process's environment.
    env.insert("APPDATA", appdata.path());
    weavro.setProcessEnvironment(env);
    weavro.start(WEAVRO_EXE, {});
    QVERIFY(weavro.waitForFinished(60000));
    // Checked first because an exit code means nothing after a crash.
    QCOMPARE(weavro.exitStatus(), QProcess::NormalExit);
    QCOMPARE(weavro.exitCode(), 1);
    const QString err = QString::fromUtf8(weavro.readAllStandardError());
    const QString path = QDir::toNativeSeparators(config.fileName());
    // The multiline option lets ^ match at any line start, so other output may come before the
    // message. The path is escaped since its dots and separators would act as pattern characters,
    // and it must stand on the same line as the prefix.
    const QRegularExpression line("^weavro: cannot start: .*" + QRegularExpression::escape(path),
                                  QRegularExpression::MultilineOption);
    QVERIFY2(line.match(err).hasMatch(), qPrintable(err));
  }

 private:
  // Lives as long as the test object, so the directory outlasts every flow and is removed at the
  // end.
  QTemporaryDir appdata_;
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// here, after the class.
QTEST_MAIN(WeavroAppTest)
#include "weavro_app_test.moc"
