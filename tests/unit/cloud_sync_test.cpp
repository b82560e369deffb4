// The cloud sync through its commands: rows and outbox entries made from the workspace document,
// pushes to a test server on 127.0.0.1 with back-off, the service's answers applied, the refusals
// and limits of the client, and the loop's stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>

#include "cloud_sync/apply.hpp"
#include "cloud_sync/http_client.hpp"
#include "cloud_sync/service_address.hpp"
#include "cloud_sync/sync_pass.hpp"
#include "cloud_sync/sync_response.hpp"
#include "core/time.hpp"
#include "support/cloud_sync_harness.hpp"

namespace {

using qm::json;
using qm_test::HttpReply;
using qm_test::HttpRequest;
using qm_test::ScopedEnv;
using qm_test::workspace_with;
namespace cs = qm::cloud_sync;

// Keeps secrets in a map under "service/account", so these tests need no Secret Service. It does
// not override get_secret_unprompted; LockableStore below does.
class MemoryStore : public qm::platform::CredentialStore {
 public:
  void set_secret(const std::string& s, const std::string& a, const std::string& secret) override {
    secrets_[s + "/" + a] = secret;
  }
  std::optional<std::string> get_secret(const std::string& s, const std::string& a) override {
    auto it = secrets_.find(s + "/" + a);
    return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // erase returns how many items went, so the result tells whether there was a secret to delete.
  bool delete_secret(const std::string& s, const std::string& a) override { return secrets_.erase(s + "/" + a) > 0; }

 private:
  std::map<std::string, std::string> secrets_;
};

// The service at the test server, the key from the environment unless a test says otherwise.
class CloudSyncTest : public ::testing::Test {
 protected:
  // The order of the members matters: the server must be up before its address goes into the
  // environment, and the store must outlive the harness that refers to it. The harness is behind a
  // pointer so that a test can swap in a fresh one for each case.
  qm_test::HttpTestServer server;
  ScopedEnv base{"BRACKENHOLT_API_BASE", server.base()};
  ScopedEnv key{"BRACKENHOLT_API_KEY", "env-key"};
  MemoryStore store;
  std::unique_ptr<qm_test::CloudSyncHarness> harness = std::make_unique<qm_test::CloudSyncHarness>(store);

  void pass_ok() {
    auto r = harness->sync_now();
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(r.ok) << r.error;
  }
  json outbox() {
    // Sorting by rowid gives the entries in the order they were queued. Tests index the columns by
    // position: 3 is attempts, 4 is last_error.
    return harness->rows("SELECT entity_type, entity_id, project_id, attempts, last_error FROM outbox ORDER BY rowid");
  }
};

const json kMission = {{"id", "m1"}, {"title", "Ship"}, {"userPrompt", "go"}, {"status", "Active"},
                       {"updatedAt", "2025-02-01T00:00:00.000Z"}, {"createdAt", "2025-01-05T00:00:00.000Z"}};
// Odd on purpose: relatedFiles is not a list, uiOnly has no column in the tasks table, and its
// keys stand in unsorted order so that the sorting of the payload shows.
const json kTask = {{"id", "t1"}, {"missionId", "m1"}, {"title", "Build"}, {"status", "Review"},
                    {"acceptanceCriteria", {"works"}}, {"relatedFiles", "not a list"}, {"uiOnly", {{"z", 1}, {"a", 2}}},
                    {"updatedAt", "2025-01-01T10:00:00+00:00"}};
// Three kinds of maxInstances: the fraction 2.5 and the text "4" both end up as the default 1 in
// the row, while the whole number -3 is kept as it is.
const json kAgents = json::array({{{"id", "a1"}, {"name", "Scout"}, {"maxInstances", 2.5}, {"autoApprove", true}},
                                  {{"id", "a2"}, {"maxInstances", -3}, {"enabled", false}},
                                  {{"id", "a3"}, {"maxInstances", "4"}}});

TEST_F(CloudSyncTest, FirstPassWritesRowsAndQueuesEveryNewRecordOnce) {
  ScopedEnv no_key{"BRACKENHOLT_API_KEY", "  "};  // blanks: no key, so nothing is sent
  // Neither this mission nor the next record gets a row or an outbox entry: this one names another
  // project, the next has an id that is not text.
  const json skipped_mission = {{"id", "m-other"}, {"projectId", "p2"}};
  const json numeric_id = {{"id", 7}};
  const json bare_task = {{"id", "t2"}, {"acceptanceCriteria", "text"}};  // no updatedAt
  harness->put_workspace(workspace_with({kMission, skipped_mission, numeric_id}, {kTask, bare_task}, kAgents));
  pass_ok();

  // A project that has not been synced yet starts with its own id as remote_id, so its first push
  // has an address to go to.
  EXPECT_EQ(harness->rows("SELECT id, name, path, framework, packageManager, createdAt, updatedAt, lastOpenedAt, "
                          "remote_id, sync_cursor FROM projects"),
            json::parse(R"([["p1","Demo","/work/p1","vite","npm","2025-01-01T00:00:00.000Z","2025-01-02T00:00:00.000Z",
                             "2025-01-03T00:00:00.000Z","p1",""]])"));
  // Only m1 arrives. Members the record lacks take defaults, such as "medium" for riskLevel, and
  // finalReport stays null.
  EXPECT_EQ(harness->rows("SELECT id, projectId, title, userPrompt, summary, status, riskLevel, finalReport, createdAt, "
                          "updatedAt FROM missions"),
            json::parse(R"([["m1","p1","Ship","go","","Active","medium",null,"2025-01-05T00:00:00.000Z",
                             "2025-02-01T00:00:00.000Z"]])"));
  // Values of the wrong type fall back instead of failing the copy: the text in relatedFiles and
  // the text in t2's acceptanceCriteria both become []. A task without title or status becomes
  // "Task" in "Backlog".
  EXPECT_EQ(harness->rows("SELECT id, missionId, projectId, title, description, acceptanceCriteriaJson, type, priority, "
                          "status, assignedAgentId, dependenciesJson, relatedFilesJson, commandPrompt, resultSummary, "
                          "errorOutput, startedAt, completedAt FROM tasks ORDER BY id"),
            json::parse(R"([["t1","m1","p1","Build","","[\"works\"]","feature","medium","Review",null,"[]","[]","",null,null,null,null],
                            ["t2","","p1","Task","","[]","feature","medium","Backlog",null,"[]","[]","",null,null,null,null]])"));
  // The agents carry no times, so their stamps come from the clock and are unknown here. The query
  // therefore compares createdAt with updatedAt inside SQL and expects 1.
  EXPECT_EQ(harness->rows("SELECT id, projectId, name, role, cliType, command, commandTemplate, systemPrompt, "
                          "maxInstances, autoApprove, enabled, createdAt = updatedAt FROM agents ORDER BY id"),
            json::parse(R"([["a1","p1","Scout","Builder","codex","codex","codex exec \"{{prompt}}\"","",1,1,1,1],
                            ["a2","p1","Agent","Builder","codex","codex","codex exec \"{{prompt}}\"","",-3,0,0,1],
                            ["a3","p1","Agent","Builder","codex","codex","codex exec \"{{prompt}}\"","",1,0,1,1]])"));

  // One entry per record, due at once, its payload the whole record with sorted keys.
  EXPECT_EQ(harness->rows("SELECT entity_type, entity_id, project_id, op, attempts, last_error, next_attempt_at, "
                          "created_at = updated_at, length(id) FROM outbox ORDER BY rowid"),
            json::parse(R"([["project","p1","p1","upsert",0,null,null,1,36],["mission","m1","p1","upsert",0,null,null,1,36],
                            ["task","t1","p1","upsert",0,null,null,1,36],["task","t2","p1","upsert",0,null,null,1,36],
                            ["agent","a1","p1","upsert",0,null,null,1,36],["agent","a2","p1","upsert",0,null,null,1,36],
                            ["agent","a3","p1","upsert",0,null,null,1,36]])"));
  // The payload is the document's record and not the table row: relatedFiles keeps the text that
  // the row replaced by [], and uiOnly goes along although no column holds it.
  EXPECT_EQ(harness->rows("SELECT payload FROM outbox WHERE entity_id = 't1'")[0][0],
            R"({"acceptanceCriteria":["works"],"id":"t1","missionId":"m1","relatedFiles":"not a list","status":"Review",)"
            R"("title":"Build","uiOnly":{"a":2,"z":1},"updatedAt":"2025-01-01T10:00:00+00:00"})");

  // Unchanged: nothing more is queued, the task without updatedAt included. A changed task is
  // queued once; a changed agent is left alone.
  pass_ok();
  // Seven is one project, one mission, two tasks and three agents.
  EXPECT_EQ(harness->rows("SELECT COUNT(*) FROM outbox")[0][0], 7);
  json changed_task = kTask;
  // Tasks are compared by updatedAt, so the new title is picked up only because this time changes
  // with it.
  changed_task["updatedAt"] = "2025-01-01T12:00:00+00:00";
  changed_task["title"] = "Build more";
  json renamed = kAgents;
  // An agent is written when its id is new and not updated afterwards, so this name reaches
  // neither the row nor the outbox.
  renamed[0]["name"] = "Renamed";
  harness->put_workspace(workspace_with({kMission}, {changed_task, bare_task}, renamed));
  pass_ok();
  // The first seven entries hold rowids 1 to 7, so the filter shows just what the last pass added.
  EXPECT_EQ(harness->rows("SELECT entity_id FROM outbox WHERE rowid > 7"), json::parse(R"([["t1"]])"));
  EXPECT_EQ(harness->rows("SELECT title FROM tasks WHERE id = 't1'")[0][0], "Build more");
  EXPECT_EQ(harness->rows("SELECT name FROM agents WHERE id = 'a1'")[0][0], "Scout");
  // The new t1 entry joins the first one instead of replacing it: 7 + 1 = 8.
  EXPECT_EQ(harness->status()["pendingChanges"], 8);
}

TEST_F(CloudSyncTest, DocumentsWithNothingToCopyOrAMissingMember) {
  ScopedEnv no_key{"BRACKENHOLT_API_KEY", ""};
  json project = workspace_with()["project"];
  json no_path = project;
  no_path.erase("path");
  json no_id = project;
  no_id.erase("id");
  // The cases share one harness and one database, so a row written by an earlier case would also
  // break the count of the later ones. The last case shows that the id is read before the enable
  // list is looked at: it fails although the project is not enabled.
  const struct {
    const char* name;
    json document;
    const char* error;  // nullptr: success with nothing written
  } cases[] = {
      {"project null", {{"project", nullptr}}, nullptr},
      {"empty enable list", {{"project", project}, {"settings", {{"cloudSyncEnabledProjectIds", json::array()}}}}, nullptr},
      {"id listed as a number", {{"project", {{"id", "7"}, {"path", "/x"}}}, {"settings", {{"cloudSyncEnabledProjectIds", {7}}}}}, nullptr},
      {"another project listed", {{"project", project}, {"settings", {{"cloudSyncEnabledProjectIds", {"p2"}}}}}, nullptr},
      {"enabled without path", workspace_with({}, {}, {}, no_path), "workspaceState.project.path is missing"},
      {"without id, not enabled", {{"project", no_id}}, "workspaceState.project.id is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness->put_workspace(c.document);
    auto r = harness->sync_now();
    // With no error expected, the pass must succeed even though it had nothing to copy.
    if (c.error) {
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_TRUE(r.ok) << r.error;
    }
    // One sum covers both tables. Neither count can be negative, so 0 means that both are empty.
    EXPECT_EQ(harness->rows("SELECT (SELECT COUNT(*) FROM projects) + (SELECT COUNT(*) FROM outbox)")[0][0], 0);
  }
}

TEST_F(CloudSyncTest, ReopenedFolderKeepsItsRemoteIdAndAFailedCopyLeavesNothing) {
  ScopedEnv no_key{"BRACKENHOLT_API_KEY", ""};
  harness->put_workspace(workspace_with());
  pass_ok();
  // Stands for an id given by the service. It differs from the project's own id, so a reset to the
  // default would show.
  harness->exec("UPDATE projects SET remote_id = 'r-9'");

  json reopened = workspace_with()["project"];
  // The path stays /work/p1 while the id changes, as when the same folder is opened as a new
  // project.
  reopened["id"] = "p1-again";
  reopened["updatedAt"] = "2025-03-01T00:00:00.000Z";
  json document = workspace_with({}, {}, {}, reopened);
  // Enabling goes by id, so the list must name the new one, or the pass would copy nothing.
  document["settings"]["cloudSyncEnabledProjectIds"] = {"p1-again"};
  harness->put_workspace(document);
  pass_ok();
  // The folder's path finds the row: it is given the new id and keeps its remote id, so later
  // pushes still reach the same remote project.
  EXPECT_EQ(harness->rows("SELECT id, path, remote_id FROM projects"), json::parse(R"([["p1-again","/work/p1","r-9"]])"));
  EXPECT_EQ(harness->rows("SELECT entity_id FROM outbox WHERE entity_type = 'project' ORDER BY rowid"),
            json::parse(R"([["p1"],["p1-again"]])"));

  // Another folder, then a document naming the first project's id with the second's path: the
  // project update collides with the other row, and the mission written before... is not kept.
  json other = workspace_with()["project"];
  other["id"] = "p2";
  other["path"] = "/work/p2";
  json second = workspace_with({}, {}, {}, other);
  // Each document replaces the one before, and only the project it describes is copied. The row of
  // p1-again therefore stays in the table as the partner for the collision below.
  second["settings"]["cloudSyncEnabledProjectIds"] = {"p2"};
  harness->put_workspace(second);
  pass_ok();
  const json before = harness->rows("SELECT COUNT(*) FROM outbox");
  json clash = other;
  // The id now belongs to the row of /work/p1 and the path to the row of p2, so no single row can
  // take both.
  clash["id"] = "p1-again";
  json clashing = workspace_with({kMission}, {}, {}, clash);
  clashing["settings"]["cloudSyncEnabledProjectIds"] = {"p1-again"};
  harness->put_workspace(clashing);
  auto r = harness->sync_now();
  EXPECT_NE(r.error.find("UNIQUE constraint failed"), std::string::npos) << r.error;
  // The copy is all or nothing. Missions, outbox and projects are each checked, since half a copy
  // could show in any of the three.
  EXPECT_EQ(harness->rows("SELECT COUNT(*) FROM missions")[0][0], 0);
  EXPECT_EQ(harness->rows("SELECT COUNT(*) FROM outbox"), before);
  EXPECT_EQ(harness->rows("SELECT id, path FROM projects ORDER BY path"),
            json::parse(R"([["p1-again","/work/p1"],["p2","/work/p2"]])"));
}

TEST_F(CloudSyncTest, PushSendsEachEntryWithTheBearerKeyAndEmptiesTheOutbox) {
  harness->put_workspace(workspace_with({kMission}));
  server.answer_with(HttpReply{200, "OK", "{}"});
  pass_ok();

  const auto requests = server.requests();
  // One request for the project and one for the mission: entries are sent singly and not gathered
  // into one body, though "changes" is a list.
  ASSERT_EQ(requests.size(), 2u);
  for (const HttpRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/projects/p1/sync");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer env-key");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    // With an Expect header the client could hold the body back until the server sends an interim
    // answer.
    EXPECT_FALSE(request.headers.contains("expect"));
  }
  const json body = json::parse(requests[1].body);
  ASSERT_EQ(body["changes"].size(), 1u);
  const json change = body["changes"][0];
  EXPECT_EQ(change["outboxId"].get<std::string>().size(), 36u);
  // The body is compared as text to pin the order of the outer members as well as the sorted
  // payload. The outbox id is made afresh in each run, so it is taken from the parsed body.
  EXPECT_EQ(requests[1].body,
            R"({"changes":[{"outboxId":")" + change["outboxId"].get<std::string>() +
                R"(","entityType":"mission","entityId":"m1","op":"upsert","payload":{"createdAt":"2025-01-05T00:00:00.000Z",)"
                R"("id":"m1","status":"Active","title":"Ship","updatedAt":"2025-02-01T00:00:00.000Z","userPrompt":"go"}}]})");

  const json status = harness->status();
  // lastSyncAt stays null although both pushes were accepted, because it comes from the answer's
  // cursor and "{}" has none.
  EXPECT_EQ(status, json::parse(R"({"pendingChanges":0,"lastSyncAt":null,"lastError":null,"configured":true,"keySource":"env"})"));
  EXPECT_EQ(status.begin().key(), "pendingChanges");
}

TEST_F(CloudSyncTest, RefusedPushBacksOffWithTheStandardReasonPhrase) {
  const std::string long_body(1500, 'x');
  // The phrase in the message is the standard one for the code: the server says "Whatever" and the
  // text reads "Internal Server Error". A code without a phrase gets a placeholder. The byte FF is
  // not valid UTF-8 and becomes the replacement character EF BF BD. A long body is cut, here from
  // 1500 characters to 1000.
  const struct {
    int status;
    std::string reason;
    std::string body;
    std::string expected;
  } cases[] = {
      {500, "Whatever", "oops", "HTTP 500 Internal Server Error: oops"},
      {404, "Nope", "", "HTTP 404 Not Found: "},
      {599, "Odd", "\xff" "bad", "HTTP 599 <unknown status code>: \xEF\xBF\xBD" "bad"},
      {503, "Busy", long_body, "HTTP 503 Service Unavailable: " + std::string(1000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 40));
    // A fresh harness for each case, so the outbox has one row and its attempts start from 0.
    harness = std::make_unique<qm_test::CloudSyncHarness>(store);
    harness->put_workspace(workspace_with());
    server.answer_with(HttpReply{c.status, c.reason, c.body});
    // The due time is set somewhere inside the pass. Clock readings before and after it give the
    // earliest and latest value it can have.
    const auto before = std::chrono::system_clock::now();
    pass_ok();
    const auto after = std::chrono::system_clock::now();
    const json row = harness->rows("SELECT attempts, last_error, next_attempt_at FROM outbox")[0];
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], c.expected);
    const std::string next = row[2];
    // The first 19 characters run from the year to the second, and such UTC texts sort in time
    // order. For the lower bound the row may keep its fraction, as a longer text sorts after its
    // own prefix. For the upper bound it has to be cut too, or the fraction alone would make it
    // too large.
    EXPECT_GE(next, qm::rfc3339_utc(before + std::chrono::seconds(10)).substr(0, 19));
    EXPECT_LE(next.substr(0, 19), qm::rfc3339_utc(after + std::chrono::seconds(10)).substr(0, 19));
    EXPECT_EQ(harness->status()["lastError"], c.expected);
  }
  // Not due yet: the next pass sends nothing.
  const auto sent = server.requests().size();
  pass_ok();
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(CloudSyncBackoff, DoublesFromTenSecondsUpToTwelveSteps) {
  // The delay is 10 s times 2 to the power of attempts: 3 gives 80 and 12 gives 40960. The
  // exponent stops at 12, so 40 gives the same as 12, and a negative count is taken as 0.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 10},      {1, 20},      {3, 80},     {11, 20480},
                                                          {12, 40960}, {40, 40960}, {-1, 10}};
  for (auto [attempts, seconds] : cases) EXPECT_EQ(cs::backoff_delay(attempts).count(), seconds) << attempts;
}

TEST_F(CloudSyncTest, LastErrorIsThePassesLastFailureAndNullOnlyWhenAllWereAccepted) {
  harness->put_workspace(workspace_with({kMission}));
  // The project entry is refused, the mission entry accepted.
  server.answer_with([](const HttpRequest& r) {
    return r.body.find("\"entityType\":\"project\"") != std::string::npos ? HttpReply{500, "x", "down"}
                                                                           : HttpReply{200, "OK", ""};
  });
  pass_ok();
  // The mission was accepted after the project was refused, and that later success does not wipe
  // the failure.
  EXPECT_EQ(harness->status()["lastError"], "HTTP 500 Internal Server Error: down");
  EXPECT_EQ(outbox(), json::parse(R"([["project","p1","p1",1,"HTTP 500 Internal Server Error: down"]])"));

  // A null next_attempt_at means due now. Without this the entry would wait out its 10 s and the
  // next pass would send nothing.
  harness->exec("UPDATE outbox SET next_attempt_at = NULL");
  // A 204 has no body and still counts as accepted, just like a 200.
  server.answer_with(HttpReply{204, "No Content", ""});
  pass_ok();
  EXPECT_EQ(harness->status()["lastError"], nullptr);
  EXPECT_EQ(outbox(), json::array());
}

// The sync's own rows get the settings command's time form; rows an older version stamped in
// RFC 3339 still read, and take the one form when rewritten.
TEST_F(CloudSyncTest, SettingsRowsOfTheSyncAreStampedAsTheSettingsCommandStampsThem) {
  // The form of SQLite's datetime('now'), such as 2025-01-01 00:00:00, with a blank in the middle
  // and neither fraction nor offset.
  const std::regex sqlite_now("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
  harness->put_workspace(workspace_with());
  harness->exec(R"(INSERT INTO settings VALUES
      ('cloudSyncLastSyncAt', '"2025-01-01T00:00:00Z"', '2025-01-01T00:00:00.123+00:00'),
      ('cloudSyncLastError', '"old"', '2025-01-01T00:00:00+00:00'))");
  // The values planted above are JSON texts with their quotes, and reading them back gives the
  // plain string.
  EXPECT_EQ(harness->status()["lastSyncAt"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(harness->status()["lastError"], "old");
  EXPECT_EQ(qm_test::ok(harness->dispatcher(), "get_settings")["cloudSyncLastError"], "old");

  // The cursor of the answer is what becomes lastSyncAt; the time of the pass itself plays no
  // part.
  server.answer_with(HttpReply{200, "OK", R"({"cursor":"2025-03-01T12:00:00Z"})"});
  pass_ok();
  EXPECT_EQ(harness->status()["lastSyncAt"], "2025-03-01T12:00:00Z");
  EXPECT_EQ(harness->status()["lastError"], nullptr);
  const json rows = harness->rows("SELECT key, updatedAt FROM settings ORDER BY key");
  // The sync rewrites its two planted rows in place, so they still count as two, and the third
  // belongs to the workspace document.
  ASSERT_EQ(rows.size(), 3u);
  for (const json& row : rows) {
    EXPECT_TRUE(std::regex_match(row[1].get<std::string>(), sqlite_now)) << row.dump();
  }
}

TEST_F(CloudSyncTest, AnswerIsAppliedNewerWinsAndAStatusChangeLeavesAnOpenConflict) {
  harness->put_workspace(workspace_with({kMission}, {kTask, {{"id", "t3"}, {"updatedAt", "2025-01-01T10:00:00+00:00"}}}));
  // The changes are applied in order to the pushed project. Type names work in singular and
  // plural, and name, goal and instructions fill title, userPrompt and description. An op of
  // exactly "delete" is skipped, while "Delete" is handled like an upsert. The project change is
  // applied although its entityId names another project.
  const json answer = {
      {"remoteId", "r/1"},
      {"cursor", "2025-03-01T12:00:00Z"},
      {"changes",
       {
           // Newer task with another status: applied, with a conflict row; no assignedAgentId clears it.
           {{"entityType", "tasks"}, {"entityId", "t1"}, {"op", "upsert"},
            {"payload", {{"status", "Done"}, {"instructions", "from remote"}, {"updatedAt", "2025-01-01T11:00:00+00:00"}}}},
           // Its text sorts later but the instant is 09:00 UTC, earlier than the local 10:00: skipped.
           {{"entityType", "task"}, {"entityId", "t3"}, {"op", "upsert"},
            {"payload", {{"title", "stale"}, {"updatedAt", "2025-01-01T11:00:00+02:00"}}}},
           {{"entityType", "mission"}, {"entityId", "m1"}, {"op", "Delete"},
            {"payload", {{"name", "Renamed"}, {"goal", "new goal"}, {"updatedAt", "2025-02-01T00:00:00.000Z"}}}},
           {{"entityType", "missions"}, {"entityId", "m1"}, {"op", "delete"}, {"payload", {{"title", "gone"}}}},
           {{"entityType", "agent"}, {"entityId", "a1"}, {"op", "upsert"}, {"payload", {{"name", "x"}}}},
           {{"entityType", "project"}, {"entityId", "elsewhere"}, {"op", "upsert"},
            {"payload", {{"name", "Remote name"}, {"updatedAt", "2026-01-01T00:00:00Z"}}}},
           {{"entityType", "task"}, {"entityId", "no-such-task"}, {"op", "upsert"}, {"payload", {{"status", "Done"}}}},
       }},
  };
  // Only the first push answers; the others accept without an answer.
  server.answer_with([&, first = std::make_shared<bool>(true)](const HttpRequest&) {
    // The flag sits behind a shared pointer so that copies of the handler share it, and so that
    // this lambda, which is not mutable, can still change it. The project was queued first, so its
    // push is the one that receives the answer.
    const bool now = *first;
    *first = false;
    return HttpReply{200, "OK", now ? answer.dump() : ""};
  });
  pass_ok();

  EXPECT_EQ(harness->rows("SELECT remote_id, sync_cursor, name, updatedAt FROM projects"),
            json::parse(R"([["r/1","2025-03-01T12:00:00Z","Remote name","2026-01-01T00:00:00Z"]])"));
  EXPECT_EQ(harness->status()["lastSyncAt"], "2025-03-01T12:00:00Z");
  // t1 keeps its title because the payload has none: only members that are present overwrite,
  // apart from assignedAgentId. Its remote time of 11:00 UTC is later than the local 10:00.
  EXPECT_EQ(harness->rows("SELECT id, title, description, status, assignedAgentId, updatedAt FROM tasks ORDER BY id"),
            json::parse(R"([["t1","Build","from remote","Done",null,"2025-01-01T11:00:00+00:00"],
                            ["t3","Task","","Backlog",null,"2025-01-01T10:00:00+00:00"]])"));
  // The remote time equals the local one, and a tie counts as not earlier, so the change is
  // applied. The row surviving with this title shows that the following delete did nothing.
  EXPECT_EQ(harness->rows("SELECT title, userPrompt, updatedAt FROM missions"),
            json::parse(R"([["Renamed","new goal","2025-02-01T00:00:00.000Z"]])"));
  // The remote status is already in the task row, and the conflict records both sides without a
  // resolution. The description of t1 changed as well, but only the status gives a conflict.
  EXPECT_EQ(harness->rows("SELECT project_id, entity_type, entity_id, field, local_value, remote_value, resolved_value, "
                          "status, resolved_at, length(id), created_at = updated_at FROM cloud_conflicts"),
            json::parse(R"([["p1","task","t1","status","Review","Done",null,"open",null,36,1]])"));
  // An upsert for an unknown task id updates nothing and creates no row.
  EXPECT_EQ(harness->rows("SELECT COUNT(*) FROM tasks WHERE id = 'no-such-task'")[0][0], 0);

  // Later pushes of the project go to its remote id, escaped into one path segment.
  harness->exec("UPDATE projects SET updatedAt = 'changed'");
  // Unescaped, the slash in "r/1" would split the id into two path segments and address something
  // else.
  pass_ok();
  EXPECT_EQ(server.requests().back().target, "/v1/projects/r%2F1/sync");
}

TEST_F(CloudSyncTest, UnreadableAnswerIsAcceptedWithNothingApplied) {
  // The padding alone is 1 << 20 = 1,048,576 bytes, so the members around it push the body past 1
  // MiB. The JSON is well formed, which leaves its size as the one reason to ignore it.
  const std::string too_large = R"({"cursor":"c","pad":")" + std::string(1 << 20, ' ') + "\"}";
  const char* bodies[] = {"", R"({"changes":null})", R"({"cursor":"a","cursor":"b"})", R"({"remoteId":7})",
                          R"({"cursor":"a"} x)"};
  std::vector<std::string> all(std::begin(bodies), std::end(bodies));
  all.push_back(too_large);
  for (const std::string& body : all) {
    SCOPED_TRACE(body.substr(0, 40));
    harness = std::make_unique<qm_test::CloudSyncHarness>(store);
    harness->put_workspace(workspace_with());
    server.answer_with(HttpReply{200, "OK", body});
    pass_ok();
    // The bodies are taken whole or not at all: the one with text after its object starts with a
    // usable cursor "a", and yet the cursor stays as it was.
    EXPECT_EQ(harness->rows("SELECT remote_id, sync_cursor FROM projects"), json::parse(R"([["p1",""]])"));
    // The status code decides whether an entry is accepted. An unreadable body does not bring it
    // back, so the same change is not sent again.
    EXPECT_EQ(harness->status()["pendingChanges"], 0);
    EXPECT_EQ(harness->status()["lastSyncAt"], nullptr);
  }
}

TEST(CloudSyncResponse, ReaderTakesWellFormedAnswersOnly) {
  // Members the reader knows may occur once and must have the right type. Unknown members and the
  // inside of a payload may repeat keys. "changes" may be absent but not null, whereas remoteId
  // may be null. Each change needs a payload, and null will do.
  const struct {
    const char* body;
    bool readable;
  } cases[] = {
      {"{}", true},
      {" {\"projectId\":\"p-7\",\"remoteId\":null} ", true},
      {R"({"changes":[{"entityType":"task","entityId":"t","op":"upsert","payload":null,"extra":{"a":1,"a":2}}]})", true},
      {R"({"changes":[{"entityType":"task","entityId":"t","op":"upsert","payload":{"s":1,"s":2}}]})", true},
      {"", false},
      {"[]", false},
      {R"({"changes":null})", false},
      {R"({"cursor":5})", false},
      {R"({"remoteId":"a","remoteId":"b"})", false},
      {R"({"changes":[{"entityType":"task","entityId":"t","op":"upsert","op":"delete","payload":{}}]})", false},
      {R"({"changes":[{"entityType":"task","entityId":"t","op":"upsert"}]})", false},
      {R"({"changes":[{"entityType":"task","entityId":1,"op":"upsert","payload":{}}]})", false},
      {R"({"changes":[5]})", false},
      {"{} {}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cs::read_sync_response(c.body).has_value(), c.readable) << c.body;

  // The reader checks shape and not meaning: the op "x" and a payload that is a list both pass.
  // What to do with them is left to the code that applies the changes.
  auto answer = cs::read_sync_response(R"({"projectId":"p-7","changes":[{"entityType":"tasks","entityId":"t","op":"x","payload":[1]}]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->project_id, "p-7");
  EXPECT_EQ(answer->remote_id, std::nullopt);
  ASSERT_EQ(answer->changes.size(), 1u);
  EXPECT_EQ(answer->changes[0].payload, cs::Doc::parse("[1]"));
}

TEST(CloudSyncTimes, EarlierComparesInstantsWhenBothParseElseTexts) {
  // In the first row 11:00+02:00 is 09:00 UTC and so earlier than 10:00, though as text "11" sorts
  // after "10". Once either side does not parse, both are compared as text: a blank sorts before
  // T, digits before letters, and "2025-02" after "2025-01". Nine fraction digits still count.
  const struct {
    const char* remote;
    const char* local;
    bool earlier;
  } cases[] = {
      {"2025-01-01T11:00:00+02:00", "2025-01-01T10:00:00+00:00", true},
      {"2025-01-01T10:00:00.5Z", "2025-01-01T10:00:00.000+00:00", false},
      {"2025-01-01T10:00:00Z", "2025-01-01T10:00:00+00:00", false},  // equal instants
      {"2025-01-01T09:59:59.999999999Z", "2025-01-01T10:00:00Z", true},
      {"2025-01-01 10:00:00", "2025-01-01T10:00:00Z", true},  // no offset: compared as text
      {"2025-01-01T10:00:00Z", "local-text", true},
      {"abc", "abcd", true},
      {"2025-02-30T10:00:00Z", "2025-01-01T10:00:00Z", false},  // no such day: text
  };
  for (const auto& c : cases) EXPECT_EQ(cs::is_earlier(c.remote, c.local), c.earlier) << c.remote << " vs " << c.local;
}

TEST(CloudSyncAddress, PathSegmentIsEscapedAndTrailingSlashesGo) {
  EXPECT_EQ(cs::escape_path_segment("Az09-_~"), "Az09-_~");
  // Dots are escaped too, so an id of ".." cannot be resolved as a step up in the path. The é is
  // two bytes in UTF-8 and gives two escapes, %C3%A9.
  EXPECT_EQ(cs::escape_path_segment("../a?b#c d/é."), "%2E%2E%2Fa%3Fb%23c%20d%2F%C3%A9%2E");
  // All slashes at the end of the base go, not just one, so the joined path starts with a single
  // slash.
  EXPECT_EQ(cs::project_sync_address("https://h.test///", ".."), "https://h.test/v1/projects/%2E%2E/sync");

  const cs::Doc with_base = {{"settings", {{"cloudSyncApiBase", "  https://doc.test  "}}}};
  const cs::Doc blank_base = {{"settings", {{"cloudSyncApiBase", " "}}}};
  const cs::Doc numeric_base = {{"settings", {{"cloudSyncApiBase", 5}}}};
  // The environment comes first, then the document's setting, then the built-in address.
  EXPECT_EQ(cs::api_base_from(std::string("https://env.test"), &with_base), "https://env.test");
  EXPECT_EQ(cs::api_base_from(std::nullopt, &with_base), "https://doc.test");
  // A blank setting, and the number in the next check, count as not set and do not fail the
  // lookup.
  EXPECT_EQ(cs::api_base_from(std::nullopt, &blank_base), cs::default_api_base());
  EXPECT_EQ(cs::api_base_from(std::nullopt, &numeric_base), cs::default_api_base());
  // The document is passed as a pointer and may be null, which leaves only the default.
  EXPECT_EQ(cs::api_base_from(std::nullopt, nullptr), "https://sync.quillmoor.dev");
}

TEST(CloudSyncAddress, PlainHttpOnlyToLoopbackHosts) {
  const struct {
    const char* url;
    const char* refused_host;  // nullptr: allowed
  } cases[] = {
      {"https://sync.example.test/v1", nullptr},
      {"http://127.0.0.1:9/x", nullptr},
      {"http://127.200.3.4/x", nullptr},
      {"http://LOCALHOST:80/x", nullptr},
      {"http://[::1]:8080/x", nullptr},
      {"http://sync.example.test/x", "sync.example.test"},
      {"HTTP://10.0.0.1/x", "10.0.0.1"},
      {"http://128.0.0.1/x", "128.0.0.1"},
      {"http://localhost.example.test/x", "localhost.example.test"},
      {"http://[::2]/x", "[::2]"},
  };
  for (const auto& c : cases) {
    auto refusal = cs::refuse_address(c.url);
    if (c.refused_host) {
      // The message names the host without port or path, and keeps the brackets of an IPv6
      // address.
      EXPECT_EQ(refusal, std::string("Refused to send the API key over plain http to the non-loopback host ") + c.refused_host);
    } else {
      EXPECT_EQ(refusal, std::nullopt) << c.url;
    }
  }
}

TEST_F(CloudSyncTest, KeyNeverGoesInClearToAnotherHostNorThroughAProxy) {
  // A second server plays the proxy, so a request that went astray would be recorded there instead
  // of just failing.
  qm_test::HttpTestServer proxy;
  ScopedEnv http_proxy{"http_proxy", proxy.base()};
  ScopedEnv all_proxy{"ALL_PROXY", proxy.base()};
  harness->put_workspace(workspace_with());
  {
    // Holds for this block only. Afterwards the fixture's own address is back, and the second pass
    // goes to the test server.
    ScopedEnv remote{"BRACKENHOLT_API_BASE", "http://sync.example.test"};
    // The pass itself succeeds: a refused address is the failure of its entry, which gets an
    // attempt and a wait as after a refused push.
    pass_ok();
  }
  EXPECT_EQ(outbox(), json::parse(R"([["project","p1","p1",1,
      "Refused to send the API key over plain http to the non-loopback host sync.example.test"]])"));

  // To the loopback service itself the request goes direct, not through the proxy.
  harness->exec("UPDATE outbox SET next_attempt_at = NULL");
  server.answer_with(HttpReply{200, "OK", "{}"});
  pass_ok();
  // Exactly one: the refused attempt did not reach this server either.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 0u);
  EXPECT_EQ(outbox(), json::array());
}

TEST_F(CloudSyncTest, AddressesTheClientCannotUseFailTheirEntry) {
  // The text "cheme" fits "Scheme" and "scheme" alike, so the test does not depend on how the
  // message is capitalised. The base "/" loses its slash at the end, which leaves an address with
  // neither scheme nor host.
  const struct {
    const char* base;
    const char* text;  // part of the failure
  } cases[] = {{"/", "cheme"}, {"ftp://127.0.0.1:1", "ftp"}, {"sync.example.test", "cheme"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    harness = std::make_unique<qm_test::CloudSyncHarness>(store);
    harness->put_workspace(workspace_with());
    // Lives for one turn of the loop and replaces the address of the test server, which the
    // fixture had set.
    ScopedEnv bad{"BRACKENHOLT_API_BASE", c.base};
    pass_ok();
    const json row = outbox()[0];
    EXPECT_EQ(row[3], 1);
    EXPECT_NE(row[4].get<std::string>().find(c.text), std::string::npos) << row[4];
  }
  // The fixture's server was running all along, so none of the three fell back to another address.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(CloudSyncClient, RequestThatRunsOutOfTimeFails) {
  qm_test::HttpTestServer server;
  // A held request gets no answer, so only the client's own limit can end it. The stop signal
  // below is not raised.
  server.answer_with(HttpReply::held());
  qm::StopSignal stop;
  // Both limits are cut to 300 ms to keep the test short.
  cs::HttpClient client(stop, {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  const auto result = client.post_json(server.base() + "/v1/projects/p/sync", "k", "{}");
  EXPECT_EQ(result.kind, cs::HttpResult::Kind::Failed);
  EXPECT_NE(result.failure.find("timed out"), std::string::npos) << result.failure;
}

// A fixture of its own, because the timeout variable has to be set before the harness is built,
// and CloudSyncTest builds its harness before the test body runs.
class CloudSyncTimeoutTest : public ::testing::Test {
 protected:
  ScopedEnv timeout{"QM_CLOUD_SYNC_REQUEST_TIMEOUT_MS", "300"};
  qm_test::HttpTestServer server;
  ScopedEnv base{"BRACKENHOLT_API_BASE", server.base()};
  ScopedEnv key{"BRACKENHOLT_API_KEY", "env-key"};
  MemoryStore store;
  qm_test::CloudSyncHarness harness{store};
};

TEST_F(CloudSyncTimeoutTest, TimedOutPushIsATransportFailure) {
  server.answer_with(HttpReply::held());
  harness.put_workspace(workspace_with());
  auto r = harness.sync_now();
  // A timeout counts against the entry and not the pass, so the command still succeeds.
  ASSERT_TRUE(r.ok) << r.error;
  const json row = harness.rows("SELECT attempts, last_error FROM outbox")[0];
  EXPECT_EQ(row[0], 1);
  EXPECT_NE(row[1].get<std::string>().find("timed out"), std::string::npos) << row[1];
}

TEST_F(CloudSyncTest, StopDropsTheRequestInFlightAndLeavesItsEntryAsItWas) {
  server.answer_with(HttpReply::held());
  harness->put_workspace(workspace_with());
  // The command is sent without waiting for its answer, since this thread has to stop the sync
  // while the request hangs.
  auto pending = qm_test::send(harness->dispatcher(), "cloud_sync_now");
  // Stopping before the request has arrived would test a different case: a pass that has not sent
  // anything yet.
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto stopped_at = std::chrono::steady_clock::now();
  harness->sync().stop();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
  // The stopped command is answered with an error, so its caller is not left waiting on the
  // future.
  EXPECT_EQ(pending.get().error, "Cloud sync stopped");
  // A stop is not a failed attempt: no count, no error text and no back-off, so the entry is still
  // due at once.
  EXPECT_EQ(harness->rows("SELECT attempts, last_error, next_attempt_at FROM outbox"), json::parse("[[0,null,null]]"));
  EXPECT_EQ(harness->status()["lastError"], nullptr);
}

// A keyring whose key item stays locked until the test unlocks it; a read that may ask the user
// to unlock counts as a prompt (dismissed), one that may not fails as locked.
class LockableStore : public MemoryStore {
 public:
  // Tests change this between passes to lock or unlock the same store, with the counters running
  // on.
  bool locked = true;
  int prompts = 0;
  // Counts both kinds of read, locked or not. prompts grows only when a read that may ask meets a
  // locked keyring.
  int reads = 0;

  std::optional<std::string> get_secret(const std::string& s, const std::string& a) override {
    ++reads;
    if (!locked) return MemoryStore::get_secret(s, a);
    ++prompts;
    // A different exception type from the one thrown by the unprompted read, so a caller can tell
    // a dismissed prompt from a keyring that is merely locked.
    throw qm::platform::CredentialStoreError("The keyring stayed locked: its unlock prompt was dismissed.");
  }
  std::optional<std::string> get_secret_unprompted(const std::string& s, const std::string& a) override {
    ++reads;
    if (locked) throw qm::platform::CredentialStoreLocked("Credential store: the keyring is locked.");
    return MemoryStore::get_secret(s, a);
  }
};

TEST_F(CloudSyncTest, BackgroundPassesReadTheKeyOnlyWhenSomethingIsDueAndNeverPrompt) {
  // Without this the fixture's "env-key" would be used and the keyring would play no part.
  ScopedEnv no_env_key{"BRACKENHOLT_API_KEY", ""};
  // A local is destroyed before the members of the fixture, so the harness built on this store has
  // to be dropped by hand at the end of the test.
  LockableStore keyring;
  keyring.set_secret("dev.quillmoor.app", "brackenholt-api-key", "stored-key");
  harness = std::make_unique<qm_test::CloudSyncHarness>(keyring);
  // The passes are run directly on the pool, because only run_pass lets the test choose the cause.
  const auto pool = qm::db::db_pool(harness->db());
  // Reads the stored setting with SQL, so the check runs no command that might touch the keyring
  // and disturb its counters.
  const auto last_error = [&] { return harness->rows("SELECT valueJson FROM settings WHERE key = 'cloudSyncLastError'"); };
  server.answer_with(HttpReply{200, "OK", "{}"});

  // Nothing queued: the key is not even looked for.
  harness->sync().run_pass(*pool, cs::PassCause::Background);
  EXPECT_EQ(keyring.reads, 0);

  // Entries due, the key locked: no prompt, nothing sent, and the status says why.
  harness->put_workspace(workspace_with({kMission}));
  harness->sync().run_pass(*pool, cs::PassCause::Background);
  EXPECT_EQ(keyring.prompts, 0);
  // One read with two entries due: after a locked answer the pass gives up and does not try again
  // for the second entry.
  EXPECT_EQ(keyring.reads, 1);
  EXPECT_TRUE(server.requests().empty());
  // The inner dump makes the JSON text of the string, quotes included, as the column stores it.
  // The two arrays are the row and the list of rows.
  EXPECT_EQ(last_error(), json::array({json::array({json(cs::kWaitsForKeyringText).dump()})}));
  EXPECT_EQ(outbox().size(), 2u);

  // Unlocked by the user meanwhile: the next background pass sends, and the notice goes.
  keyring.locked = false;
  harness->sync().run_pass(*pool, cs::PassCause::Background);
  // Both go out in the very next pass, so waiting for the keyring had put no back-off on them.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer stored-key");
  // The row stays in the table with the JSON value null.
  EXPECT_EQ(last_error(), json::parse(R"([["null"]])"));
  EXPECT_EQ(keyring.prompts, 0);

  // A pass the user asked for (Sync now) may ask to unlock.
  keyring.locked = true;
  // The new task gives the pass something due, without which the key would not be read at all.
  harness->put_workspace(workspace_with({kMission}, {kTask}));
  harness->sync().run_pass(*pool, cs::PassCause::User);
  // Only a user's pass takes the reading path that may ask. The prompt is counted although it is
  // dismissed and no key comes back.
  EXPECT_EQ(keyring.prompts, 1);
  harness.reset();  // before the keyring it reads
}

// The application's own loop: it runs passes until the application ends, and its end does not
// wait for the start delay or for a request in flight.
class CloudSyncLoopTest : public ::testing::Test {
 protected:
  qm_test::HttpTestServer server;
  ScopedEnv base{"BRACKENHOLT_API_BASE", server.base()};
  ScopedEnv key{"BRACKENHOLT_API_KEY", "env-key"};
  qm_test::TempDir data;
  // Built on the temporary directory, so the application keeps its database there and the test can
  // open the file afterwards.
  qm_test::FakeHandle handle{data.path()};

  void wait_for_store(qm::Application& app) {
    // The database is opened in the background after setup. This polls for at most 500 times 10
    // ms, about 5 s, and the check after it tells a timeout from success.
    for (int i = 0; i < 500 && !app.db().current(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(app.db().current());
  }
};

TEST_F(CloudSyncLoopTest, EndOfTheApplicationStopsTheLoopAtOnce) {
  const struct {
    const char* name;
    const char* start_delay_ms;  // nullptr: the built-in 10 s
    bool request_in_flight;
  } cases[] = {{"waiting for the start", nullptr, false}, {"request in flight", "0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left empty in the first case, so the variable is not set and the built-in delay holds.
    // Declared outside the if so that it lasts as long as the application.
    std::optional<ScopedEnv> delay;
    if (c.start_delay_ms) {
      delay.emplace("QM_CLOUD_SYNC_START_DELAY_MS", c.start_delay_ms);
    }
    ScopedEnv period{"QM_CLOUD_SYNC_PERIOD_MS", "50"};
    server.answer_with(HttpReply::held());
    // Held by pointer so that reset can end the application at a chosen moment and be timed.
    auto app = std::make_unique<qm::Application>(handle);
    app->setup();
    // The settings command below needs the database, so it has to be open first.
    wait_for_store(*app);
    qm_test::ok(app->dispatcher(), "update_settings", {{"key", "workspaceState"}, {"value", workspace_with()}});
    if (c.request_in_flight) {
      ASSERT_TRUE(server.wait_for_requests(1));
    }
    const auto start = std::chrono::steady_clock::now();
    app.reset();
    // 5 s is below the built-in start delay of 10 s, so an end that waited out the delay would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // Both cases share one data directory, and the file is read once the last application is gone.
  // The single entry has no attempt counted, though its request was dropped in flight.
  EXPECT_EQ(qm_test::query_rows(data.path() / qm::db::kDatabaseFile, "SELECT attempts, last_error FROM outbox"),
            json::parse("[[0,null]]"));
}

// Standard error goes to a file while this lives, so what was printed so far can be read.
class StderrToFile {
 public:
  explicit StderrToFile(std::filesystem::path file) : file_(std::move(file)) {
    // Text still buffered belongs to the old target, so it has to go out before the descriptor is
    // switched.
    std::fflush(stderr);
    // The copy keeps the old target open. It is the only way back once dup2 has replaced the
    // descriptor.
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    dup2(fd, STDERR_FILENO);
    // Standard error now has its own reference to the file, so the first descriptor is no longer
    // needed.
    close(fd);
  }
  ~StderrToFile() {
    // Same order as in the constructor: what was printed during this object's life must reach the
    // file before the switch back.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  std::string text() const { return qm_test::read_file(file_); }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// The application's loop, its standard error in a file, over a document every pass fails on
// once stored.
struct FailingLoop {
  FailingLoop(qm_test::FakeHandle& handle, const std::filesystem::path& file) : printed(file), app(handle) {
    app.setup();
  }
  // The database has to be open first, so callers run wait_for_store before this. Every pass after
  // it fails on the missing id.
  void store_document_without_project_id() {
    json no_id = workspace_with();
    no_id["project"].erase("id");
    qm_test::ok(app.dispatcher(), "update_settings", {{"key", "workspaceState"}, {"value", no_id}});
  }
  // How many passes have printed their failure.
  std::size_t reports() const {
    // The line break is part of the search text, so a line only partly written is not counted yet.
    const std::string line = "[quillmoor-cloud-sync] workspaceState.project.id is missing\n";
    const std::string text = printed.text();
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  // Comes before app so that the redirection is in place when the application starts and is undone
  // only after it has ended.
  StderrToFile printed;
  qm::Application app;
};

TEST_F(CloudSyncLoopTest, LoopRunsPassesAndReportsTheirFailures) {
  ScopedEnv delay{"QM_CLOUD_SYNC_START_DELAY_MS", "0"};
  ScopedEnv period{"QM_CLOUD_SYNC_PERIOD_MS", "20"};
  FailingLoop loop(handle, data.path() / "stderr.txt");
  wait_for_store(loop.app);
  loop.store_document_without_project_id();
  // Two passes, each reporting its failure.
  const auto deadline = std::chrono::steady_clock::now() + qm_test::kEventWait;
  // Ends as soon as two reports are there, or at the deadline, so a slow machine gets more time
  // without making the usual run longer.
  while (loop.reports() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(loop.reports(), 2u) << loop.printed.text();
}

TEST_F(CloudSyncLoopTest, TheFirstPassesAreAPeriodApart) {
  // Also gives the test time to store the failing document before the first pass, which would
  // otherwise find nothing and print nothing.
  ScopedEnv delay{"QM_CLOUD_SYNC_START_DELAY_MS", "1500"};
  ScopedEnv period{"QM_CLOUD_SYNC_PERIOD_MS", "1500"};
  FailingLoop loop(handle, data.path() / "stderr.txt");
  wait_for_store(loop.app);
  loop.store_document_without_project_id();
  std::vector<std::chrono::steady_clock::time_point> seen;
  // Two passes take at least 3 s by themselves, hence the longer limit.
  const auto deadline = std::chrono::steady_clock::now() + 3 * qm_test::kEventWait;
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    // Adds at most one time per turn. If two reports came at once, the second would be noted about
    // 5 ms after the first, and the check on the gap would catch it.
    if (loop.reports() > seen.size()) seen.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(seen.size(), 2u) << loop.printed.text();
  // The times are those at which the test saw the reports and not those of the passes, so half the
  // period of 1500 ms is enough. Passes run back to back would be far below it.
  EXPECT_GE(seen[1] - seen[0], std::chrono::milliseconds(750));
}

TEST(CloudSyncHeadless, EndOfInputEndsTheDriverAtOnce) {
  qm_test::TempDir data;
  // Removing the variable makes the driver use its built-in start delay. The temporary data
  // directory keeps it away from the user's own files, and reading from /dev/null gives it the end
  // of input at once.
  const std::string command = "env -u QM_CLOUD_SYNC_START_DELAY_MS XDG_DATA_HOME=" + data.str() + " " +
                              QM_IPC_BINARY + " </dev/null >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  // A result of 0 means that the shell ran and the driver left with exit status 0.
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// An accepted push whose answer nests 150,000 levels (300 KB, under the size limit): refused
// before anything copies it, the entry's failure, shown as the last error; passes go on.
TEST_F(CloudSyncTest, AnAnswerNestedTooDeepIsItsEntrysFailureAndPassesGoOn) {
  harness->put_workspace(workspace_with());
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  server.answer_with(
      HttpReply{200, "OK", R"({"changes":[{"entityType":"task","entityId":"t1","op":"upsert","payload":)" + deep + "}]}"});
  const std::string refused = "Sync answer refused: JSON nested deeper than 256 levels";
  // The loop number doubles as the expected attempts, since each pass adds one failure to the same
  // entry.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    harness->exec("UPDATE outbox SET next_attempt_at = NULL");  // due again at once
    pass_ok();
    // Unlike the unreadable answers above, this one keeps its entry in the outbox although the
    // status was 200.
    EXPECT_EQ(outbox(), json::array({json::array({"project", "p1", "p1", pass, refused})}));
    EXPECT_EQ(harness->status()["lastError"], refused);
  }
  // The second pass sent the entry again, so the first refusal had stopped neither the entry nor
  // later passes.
  EXPECT_EQ(server.requests().size(), 2u);
}

// An apply that fails ends its pass; its error is the last error shown until a pass succeeds,
// while the failure of an entry still waiting stays shown.
TEST_F(CloudSyncTest, AnApplyErrorIsShownUntilAPassSucceeds) {
  harness->put_workspace(workspace_with({kMission}));
  // Planted so that r-1 is taken: a remote id may belong to one project only, and giving it to p1
  // as well breaks that rule in the database.
  harness->exec("INSERT INTO projects (id, name, path, framework, packageManager, createdAt, updatedAt, lastOpenedAt, "
                "remote_id) VALUES ('p-other', 'Other', '/work/other', '', '', 'x', 'x', 'x', 'r-1')");
  server.answer_with(HttpReply{200, "OK", R"({"remoteId":"r-1"})"});  // the other project's id
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const auto r = harness->sync_now();
    // The error reaches the command, whereas a refused push only marks its entry and lets the pass
    // succeed.
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("UNIQUE constraint failed"), std::string::npos) << r.error;
    EXPECT_EQ(harness->status()["lastError"], r.error);
    // The failed apply ends the pass before the mission is sent. The entry already accepted is not
    // sent again, so pass 1 sends the project and pass 2 the mission.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(pass)) << "each pass ends after one entry";
  }
  pass_ok();  // nothing left to send
  EXPECT_EQ(harness->status()["lastError"], nullptr);

  json changed = kMission;
  // A different updatedAt queues the mission again, which gives the last part of the test one
  // entry to be refused.
  changed["updatedAt"] = "2025-03-01T00:00:00.000Z";
  harness->put_workspace(workspace_with({changed}));
  server.answer_with(HttpReply{500, "x", "down"});
  pass_ok();
  pass_ok();  // the refused entry waits: nothing is sent, and its failure stays shown
  // Two requests from the loop and one refused push make three; the last pass added none.
  EXPECT_EQ(server.requests().size(), 3u);
  // The last pass sent nothing, as did the one that cleared the error earlier. The difference is
  // the failed entry still waiting in the outbox.
  EXPECT_EQ(harness->status()["lastError"], "HTTP 500 Internal Server Error: down");
}

}  // namespace
