// The driver over a real server: the one WRENHAVEN_TEST_POSTGRES names.
// Without it these tests are skipped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/test_db.h"
#include "wrenhaven/dialect.h"
#include "wrenhaven/error.h"
#include "wrenhaven/postgres.h"

namespace wrenhaven {
namespace {

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("WRENHAVEN_TEST_POSTGRES");
    if (!address || !*address) {
      GTEST_SKIP() << "WRENHAVEN_TEST_POSTGRES names no server";
    }
  }
};

std::string Message(const std::function<void()>& f,
                    ErrorCode code = ErrorCode::kDatabase) {
  try {
    f();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(CurrentError(), e.what());
    return e.what();
  }
  ADD_FAILURE() << "no error raised";
  return "";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(PostgresTest, ValuesComeBackAsTheirKinds) {
  TestDb db("postgresql");
  db.Exec(
      "CREATE TABLE t (i integer, big bigint, r double precision, m "
      "numeric(6,2), s text, n text, d timestamp(0), b boolean)");
  db.Exec(
      "INSERT INTO t VALUES (7, 5000000000, 2.5, 12.5, 'x''y\\z', NULL, "
      "'2003-05-06 08:12:45', true)");
  auto rs = db.conn()->Open(
      "SELECT i, big, r, m, s, n, d, MAX(d) over (), count(*) over (), "
      "to_char(d,'YYYY-MM-DD HH24:MI'), b FROM t",
      CursorType::kStatic);
  EXPECT_EQ(rs->Value(0), Variant::Long(7));
  EXPECT_EQ(rs->Value(1), Variant::Double(5000000000.0));
  EXPECT_EQ(rs->Value(2), Variant::Double(2.5));
  EXPECT_EQ(rs->Value(3), Variant::Double(12.5));
  // A backslash is an ordinary character inside quotes.
  EXPECT_EQ(rs->Value(4), Variant::String("x'y\\z"));
  EXPECT_EQ(rs->Value(5), Variant::Null());
  const Variant when =
      Variant::FromDate(Date::FromParts(2003, 5, 6, 8, 12, 45));
  EXPECT_EQ(rs->Value(6), when);
  EXPECT_EQ(rs->Value(7), when);
  EXPECT_EQ(rs->Value(8), Variant::Long(1));
  EXPECT_EQ(rs->Value(9), Variant::String("2003-05-06 08:12"));
  EXPECT_EQ(rs->Value(10), Variant::Boolean(true));
}

TEST_F(PostgresTest, NamesComeBackFoldedAndAreFoundInAnyCase) {
  TestDb db("postgresql", /*demo=*/true);
  auto rs = db.conn()->Open(
      "Select *, PersonName AS shownName from HR_person where PersonID=1",
      CursorType::kStatic);
  EXPECT_EQ(rs->FieldName(0), "personid");
  EXPECT_EQ(rs->FieldName(6), "shownname");
  EXPECT_EQ(rs->Value("PERSONACCOUNT"), Variant::String("ann"));
  EXPECT_EQ(rs->Value("PersonName"), rs->Value(3));
  EXPECT_THROW(rs->Value("nosuch"), Error);
  EXPECT_THROW(rs->FieldName(7), Error);
}

TEST_F(PostgresTest, StaticCursorCountsAndPages) {
  TestDb db("postgresql", /*demo=*/true);
  auto rs = db.conn()->Open("Select * from SYS_Role order by RoleID",
                            CursorType::kStatic);
  EXPECT_EQ(rs->RecordCount(), 5);
  rs->SetPageSize(2);
  rs->SetAbsolutePage(3);
  EXPECT_EQ(rs->Value(0), Variant::Long(5));
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  EXPECT_THROW(rs->Value(0), Error);
  EXPECT_THROW(rs->SetAbsolutePage(4), Error);
  EXPECT_THROW(rs->SetPageSize(0), Error);
  rs->Close();
  EXPECT_THROW(rs->Eof(), Error);
}

TEST_F(PostgresTest, ForwardOnlyCursorReadsOnceAndHasNoCount) {
  TestDb db("postgresql", /*demo=*/true);
  auto rs = db.conn()->Open("Select RoleID from SYS_Role order by RoleID",
                            CursorType::kForwardOnly);
  EXPECT_THROW((void)rs->RecordCount(), Error);
  EXPECT_THROW(rs->SetPageSize(2), Error);
  EXPECT_EQ(rs->GetRows().Dump(), "(0 To 0, 0 To 4) [1] [2] [3] [4] [5]");
  EXPECT_TRUE(rs->Eof());
  EXPECT_THROW(rs->MoveNext(), Error);
  rs->Close();
  EXPECT_THROW(rs->FieldCount(), Error);
}

TEST_F(PostgresTest, ASecondResultSetCanBeOpenWhileOneIs) {
  TestDb db("postgresql", /*demo=*/true);
  for (CursorType cursor : {CursorType::kForwardOnly, CursorType::kStatic}) {
    auto outer = db.conn()->Open(
        "Select MenuID from SYS_Menu where MenuParentID IS NULL order by "
        "MenuOrder",
        cursor);
    int children = 0;
    while (!outer->Eof()) {
      auto inner =
          db.conn()->Open("Select MenuID from SYS_Menu where MenuParentID=" +
                              outer->Value(0).ToText(),
                          cursor);
      while (!inner->Eof()) {
        ++children;
        inner->MoveNext();
      }
      inner->Close();
      outer->MoveNext();
    }
    EXPECT_EQ(children, 18);
  }
}

TEST_F(PostgresTest, RejectedStatementsCarryTheServerMessage) {
  TestDb db("postgresql");
  std::string m = Message([&] { db.Exec("Delete from NoSuchTable"); });
  EXPECT_TRUE(Contains(m, "relation \"nosuchtable\" does not exist")) << m;
  EXPECT_TRUE(Contains(m, "[statement: Delete from NoSuchTable]")) << m;

  m = Message([&] {
    db.conn()->Open("Select menuID from SYS_Menu where roleID in ())",
                    CursorType::kStatic);
  });
  EXPECT_TRUE(Contains(m, "syntax error")) << m;

  // The detail names the duplicate key.
  db.Exec("Insert into SYS_right (menuID,roleID) values(1,2)");
  m = Message(
      [&] { db.Exec("Insert into SYS_right (menuID,roleID) values(1,2)"); });
  EXPECT_TRUE(Contains(m, "(roleid, menuid)=(2, 1) already exists")) << m;
  // A failed statement leaves the connection usable.
  EXPECT_EQ(db.Scalar("select count(*) from SYS_right"), Variant::Long(1));
}

TEST_F(PostgresTest, OnlyOneStatementIsSentAtATime) {
  TestDb db("postgresql", /*demo=*/true);
  std::string m = Message([&] {
    db.Exec("Delete from SYS_Role where RoleID=1; delete from SYS_Role");
  });
  EXPECT_TRUE(Contains(m, "multiple commands")) << m;
  EXPECT_EQ(db.Scalar("select count(*) from SYS_Role"), Variant::Long(5));
  EXPECT_THROW(db.conn()->Open("Select 1; Select 2", CursorType::kStatic),
               Error);
  // A NUL would cut the text short on its way to the server.
  std::string cut = "Delete from SYS_Role";
  cut.push_back('\0');
  cut += " where RoleID=99";
  m = Message([&] { db.Exec(cut); });
  EXPECT_TRUE(Contains(m,
                       "NUL character [statement: Delete from "
                       "SYS_Role\\0 where RoleID=99]"))
      << m;
  EXPECT_EQ(db.Scalar("select count(*) from SYS_Role"), Variant::Long(5));
}

TEST_F(PostgresTest, EmptyStatementsRunNothingAndOpenNothing) {
  TestDb db("postgresql");
  EXPECT_NO_THROW(db.Exec("  "));
  std::string m = Message([&] { db.conn()->Open("", CursorType::kStatic); });
  EXPECT_TRUE(Contains(m, "empty")) << m;
}

TEST_F(PostgresTest, AServerThatCannotBeReachedRaisesWithoutThePassword) {
  try {
    OpenPostgres("postgresql://office:s3cret@127.0.0.1:1/office");
    FAIL() << "connected to port 1";
  } catch (const Error& e) {
    const std::string m = e.what();
    // Unreachable: trying again later may succeed (a page host answers 503).
    EXPECT_EQ(e.code(), ErrorCode::kUnavailable);
    EXPECT_TRUE(Contains(m, "postgresql://office:***@127.0.0.1:1/office")) << m;
    EXPECT_FALSE(Contains(m, "s3cret")) << m;
    EXPECT_TRUE(Contains(m, "127.0.0.1")) << m;
    // One line, as a page or the command shows it.
    EXPECT_FALSE(Contains(m, "\n")) << m;
  }
  try {
    OpenPostgres("host=127.0.0.1 port=1 password=s3cret dbname=office");
    FAIL() << "connected to port 1";
  } catch (const Error& e) {
    EXPECT_FALSE(Contains(e.what(), "s3cret")) << e.what();
  }
}

TEST_F(PostgresTest, ALostConnectionIsMadeAgainForTheNextStatement) {
  TestDb db("postgresql", /*demo=*/true);
  db.Exec("SET DateStyle TO German");
  std::string m =
      Message([&] { db.Exec("SELECT pg_terminate_backend(pg_backend_pid())"); },
              ErrorCode::kUnavailable);
  EXPECT_TRUE(Contains(m, "terminating connection")) << m;
  // The same schema and the driver's own settings again.
  EXPECT_EQ(db.Scalar("select current_schema()"), Variant::String(db.path()));
  EXPECT_EQ(db.Scalar("show DateStyle"), Variant::String("ISO, YMD"));
  EXPECT_EQ(db.Scalar("select count(*) from SYS_Role"), Variant::Long(5));
}

// A server that restarts or ends idle connections (a pool's) has told them
// so before their next statement: the statement runs on a new connection
// instead of failing.
TEST_F(PostgresTest,
       AConnectionEndedWhileIdleIsMadeAgainBeforeItsNextStatement) {
  TestDb db("postgresql", /*demo=*/true);
  const Variant pid = db.Scalar("select pg_backend_pid()");
  auto other = db.Connections()();
  auto rs = other->Open("select pg_terminate_backend(" + pid.ToText() + ")",
                        CursorType::kForwardOnly);
  ASSERT_EQ(rs->Value(0), Variant::Boolean(true));
  rs->Close();
  // The server has ended the backend once it is gone from the activity.
  for (int i = 0; i < 200; ++i) {
    auto gone = other->Open(
        "select count(*) from pg_stat_activity where pid=" + pid.ToText(),
        CursorType::kForwardOnly);
    const bool ended = gone->Value(0).ToLong() == 0;
    gone->Close();
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(db.Scalar("select count(*) from SYS_Role"), Variant::Long(5));
  EXPECT_NE(db.Scalar("select pg_backend_pid()"), pid);
  EXPECT_EQ(db.Scalar("show DateStyle"), Variant::String("ISO, YMD"));
}

// After a failed statement the server ignores the rest of the transaction
// and answers COMMIT with ROLLBACK: that commit has failed.
TEST_F(PostgresTest, ACommitThatTheServerTurnsIntoARollbackRaises) {
  TestDb db("postgresql", /*demo=*/true);
  Connection& conn = *db.conn();
  {
    Transaction t(conn);
    conn.Execute("Delete from SYS_right where roleID=1");
    EXPECT_THROW(conn.Execute("Insert into SYS_right (menuID,roleID) values "
                              "('x',1)"),
                 Error);
    const std::string m = Message([&] { t.Commit(); });
    EXPECT_TRUE(Contains(m, "could not be committed")) << m;
    EXPECT_EQ(conn.transaction_depth(), 0);
  }
  EXPECT_GT(db.Scalar("select count(*) from SYS_right where roleID=1").ToLong(),
            0);
  // A nested level is undone alone.
  {
    Transaction outer(conn);
    conn.Execute("Delete from SYS_right where roleID=1");
    {
      Transaction inner(conn);
      conn.Execute("Delete from SYS_right");
    }
    outer.Commit();
  }
  EXPECT_EQ(db.Scalar("select count(*) from SYS_right where roleID=1"),
            Variant::Long(0));
  EXPECT_GT(db.Scalar("select count(*) from SYS_right").ToLong(), 0);
}

// Texts run with values apart: prepared once per connection, under a
// bounded number of names, and prepared again where the server forgot them.

int64_t Prepared(TestDb& db, std::string_view text = "") {
  std::string query = "select count(*) from pg_prepared_statements";
  if (!text.empty()) {
    std::string quoted;
    for (const char c : text)
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    query += " where statement = '" + quoted + "'";
  }
  return db.Scalar(query).ToLong();
}

Variant First(Connection& conn, std::string_view text,
              std::vector<Variant> values) {
  auto rs = conn.OpenWith(text, values, CursorType::kForwardOnly);
  Variant v = rs->Eof() ? Variant::Empty() : rs->Value(0);
  rs->Close();
  return v;
}

TEST_F(PostgresTest, ATextWithValuesIsPreparedOnceAndRunWithEach) {
  TestDb db("postgresql");
  Connection& conn = *db.conn();
  const std::string text = "select $1 || '-' || $2";
  EXPECT_EQ(First(conn, text, {Variant::String("a"), Variant::Long(1)}),
            Variant::String("a-1"));
  EXPECT_EQ(First(conn, text, {Variant::String("b'"), Variant::Long(2)}),
            Variant::String("b'-2"));
  EXPECT_EQ(First(conn, text, {Variant::Null(), Variant::Long(3)}),
            Variant::Null());
  EXPECT_EQ(Prepared(db, text), 1);
  EXPECT_EQ(Prepared(db), 1);  // whole texts are not prepared
}

TEST_F(PostgresTest, ThePreparedTextsAreBounded) {
  TestDb db("postgresql");
  Connection& conn = *db.conn();
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(
        First(conn, "select $1 + " + std::to_string(i), {Variant::Long(1000)}),
        Variant::Long(1000 + i));
  }
  EXPECT_EQ(Prepared(db), 64);
  // The oldest were let go and are prepared again when they come back;
  // the most recently used stay.
  EXPECT_EQ(Prepared(db, "select $1 + 0"), 0);
  EXPECT_EQ(First(conn, "select $1 + 0", {Variant::Long(5)}), Variant::Long(5));
  EXPECT_EQ(Prepared(db, "select $1 + 0"), 1);
  EXPECT_EQ(Prepared(db, "select $1 + 69"), 1);
  EXPECT_EQ(Prepared(db, "select $1 + 6"), 0);
  EXPECT_EQ(Prepared(db), 64);
}

TEST_F(PostgresTest, APreparedTextIsPreparedAgainOnANewConnection) {
  TestDb db("postgresql", /*demo=*/true);
  Connection& conn = *db.conn();
  const std::string text = "select count(*) from SYS_Role where RoleID > $1";
  EXPECT_EQ(First(conn, text, {Variant::Long(0)}).ToLong(), 5);
  EXPECT_THROW(db.Exec("SELECT pg_terminate_backend(pg_backend_pid())"), Error);
  EXPECT_EQ(First(conn, text, {Variant::Long(1)}).ToLong(), 4);
  EXPECT_EQ(Prepared(db, text), 1);
}

TEST_F(PostgresTest, AFailedPreparationIsNotKept) {
  TestDb db("postgresql");
  Connection& conn = *db.conn();
  const std::string text = "select v from later where id = $1";
  const std::string m = Message([&] { First(conn, text, {Variant::Long(1)}); },
                                ErrorCode::kDatabase);
  EXPECT_TRUE(Contains(m, "later")) << m;
  db.Exec("create table later (id integer, v text)");
  db.Exec("insert into later values (1, 'here')");
  EXPECT_EQ(First(conn, text, {Variant::Long(1)}), Variant::String("here"));
}

// A statement after a failed one fails, prepared or not, until the
// transaction is rolled back; a text prepared inside it stays prepared.
TEST_F(PostgresTest, AFailedTransactionFailsTextsWithValuesUntilRolledBack) {
  TestDb db("postgresql", /*demo=*/true);
  Connection& conn = *db.conn();
  const std::string kept = "select count(*) from SYS_Role where RoleID > $1";
  const std::string fresh = "select count(*) from SYS_Role where RoleID < $1";
  conn.Begin();
  EXPECT_EQ(First(conn, kept, {Variant::Long(0)}).ToLong(), 5);
  EXPECT_THROW(conn.Execute("select 1/0"), Error);
  for (const std::string& text : {kept, fresh}) {
    const std::string m = Message(
        [&] { First(conn, text, {Variant::Long(0)}); }, ErrorCode::kDatabase);
    EXPECT_TRUE(Contains(m, "aborted")) << m;
  }
  EXPECT_THROW(conn.ExecuteWith("delete from SYS_Role where RoleID > $1",
                                std::vector<Variant>{Variant::Long(0)}),
               Error);
  conn.Rollback();
  EXPECT_EQ(First(conn, kept, {Variant::Long(0)}).ToLong(), 5);
  EXPECT_EQ(First(conn, fresh, {Variant::Long(100)}).ToLong(), 5);
  EXPECT_EQ(Prepared(db), 2);
}

// A transaction does not go on, half of it lost, on a new connection.
TEST_F(PostgresTest, AConnectionLostInATransactionEndsIt) {
  TestDb db("postgresql", /*demo=*/true);
  Connection& conn = *db.conn();
  {
    Transaction t(conn);
    conn.Execute("Delete from SYS_right where roleID=1");
    EXPECT_THROW(conn.Execute("SELECT pg_terminate_backend(pg_backend_pid())"),
                 Error);
    const std::string m =
        Message([&] { conn.Execute("Delete from SYS_right where roleID=2"); },
                ErrorCode::kUnavailable);
    EXPECT_TRUE(Contains(m, "lost during a transaction")) << m;
    EXPECT_EQ(conn.transaction_depth(), 0);
  }
  EXPECT_GT(db.Scalar("select count(*) from SYS_right where roleID=1").ToLong(),
            0);
  EXPECT_GT(db.Scalar("select count(*) from SYS_right where roleID=2").ToLong(),
            0);
}

TEST_F(PostgresTest, LoginTimeIsTheLocalTimeOfTheInsertToTheSecond) {
  TestDb db("postgresql");
  const Date before = Date::Now();
  db.Exec("Insert into HR_Login(personID,LoginAccount) values(NULL,'x')");
  const Variant stored = db.Scalar("select loginTime from HR_Login");
  ASSERT_EQ(stored.kind(), Kind::kDate);
  EXPECT_NEAR(stored.date().serial, before.serial, 5.0 / 86400);
  EXPECT_EQ(db.Scalar("select count(*) from HR_Login where loginTime = "
                      "date_trunc('second', loginTime)"),
            Variant::Long(1));
  EXPECT_TRUE(db.Scalar("select loginOutTime from HR_Login").is_null());
}

// The month view reads the month through the index on loginTime.
TEST_F(PostgresTest, MonthViewCanSearchTheTimeIndex) {
  TestDb db("postgresql");
  db.Exec("SET enable_seqscan TO off");
  auto rs =
      db.conn()->Open("EXPLAIN " + db.conn()->dialect().MonthLogin(2024, 12),
                      CursorType::kStatic);
  std::string plan;
  while (!rs->Eof()) {
    plan += rs->Value(0).ToText() + "\n";
    rs->MoveNext();
  }
  EXPECT_TRUE(Contains(plan, "hr_login_time")) << plan;
  EXPECT_TRUE(Contains(plan,
                       "(logintime >= '2024-12-01 00:00:00'::timestamp "
                       "without time zone) AND (logintime < "
                       "'2025-01-01 00:00:00'::timestamp without time "
                       "zone)"))
      << plan;
}

TEST_F(PostgresTest, QuotedMenuOrderIsStoredAsTheNumberItNames) {
  TestDb db("postgresql");
  const std::string head = db.conn()->dialect().MenuInsertHead();
  auto add = [&](const std::string& name, const std::string& order) {
    db.Exec(head +
            "FunID,MenuParentID,MenuName,MenuTip,MenuEnglish,MenuEnglishTip,"
            "MenuIcon,MenuOrder) values(null,null,'" +
            name + "','t','e','et','i','" + order + "')");
  };
  add("a", "");
  add("b", "10");
  add("c", " 2 ");
  add("d", "-4");
  EXPECT_EQ(db.Scalar("select MenuOrder from SYS_Menu where MenuName='a'"),
            Variant::Long(0));
  // Numbers sort as numbers: 2 before 10.
  EXPECT_EQ(db.Scalar("select string_agg(MenuName, ',' order by MenuOrder) "
                      "from SYS_Menu"),
            Variant::String("d,a,c,b"));
  EXPECT_EQ(db.Scalar("select count(*) from SYS_Menu where MenuTip='t' and "
                      "MenuIcon='i' and FunID is null"),
            Variant::Long(4));
  for (const char* bad : {"abc", "2.5", "1 2", "99999999999"}) {
    std::string m = Message([&] { add("x", bad); });
    EXPECT_TRUE(Contains(m, bad)) << m;
  }
  EXPECT_EQ(db.Scalar("select count(*) from SYS_Menu"), Variant::Long(4));
  // The bare update needs no help.
  db.Exec("update SYS_Menu set MenuOrder= null where MenuName='b'");
  EXPECT_TRUE(
      db.Scalar("select MenuOrder from SYS_Menu where MenuName='b'").is_null());
}

TEST_F(PostgresTest, IdentifiersPassExplicitOnesAndAreNotReused) {
  TestDb db("postgresql", /*demo=*/true);
  // The demo office holds menus 1 to 23 with their own numbers.
  db.Exec(db.conn()->dialect().MenuInsertHead() +
          "FunID,MenuParentID,MenuName,MenuTip,MenuEnglish,MenuEnglishTip,"
          "MenuIcon,MenuOrder) values(null,null,'n','','','','','1')");
  EXPECT_EQ(db.Scalar("select MenuID from SYS_Menu where MenuName='n'"),
            Variant::Long(24));
  db.Exec("Insert into SYS_Menu (MenuID,MenuName) values(40,'far')");
  db.Exec("Delete from SYS_Menu where MenuID=40");
  db.Exec("Insert into SYS_Menu (MenuName) values('next')");
  EXPECT_EQ(db.Scalar("select MenuID from SYS_Menu where MenuName='next'"),
            Variant::Long(41));
  for (const char* table : {"HR_Dept (DeptName) values('x')",
                            "HR_person (personAccount) values('x')",
                            "SYS_Role (RoleName) values('x')",
                            "SYS_Function (FunName) values('x')"}) {
    EXPECT_NO_THROW(db.Exec(std::string("Insert into ") + table)) << table;
  }
  EXPECT_EQ(db.Scalar("select max(FunID) from SYS_Function"),
            Variant::Long(19));
  EXPECT_EQ(db.Scalar("select max(PersonID) from HR_person"),
            Variant::Long(11));
}

// Quote safety rests on the server's reading of strings: a server (or a
// connection) with standard_conforming_strings off gets no statement.
TEST_F(PostgresTest, StringsReadWithBackslashEscapesAreRefused) {
  const std::string address = std::getenv("WRENHAVEN_TEST_POSTGRES");
  const std::string off = address +
                          (address.find('?') == std::string::npos ? "?" : "&") +
                          "options=-cstandard_conforming_strings%3Doff";
  std::string m = Message([&] { OpenPostgres(off); });
  EXPECT_TRUE(Contains(m, "standard_conforming_strings off")) << m;
  // Turned off on a connection in use: its next statement is not sent.
  TestDb db("postgresql");
  db.Exec("SET standard_conforming_strings TO off");
  m = Message([&] { db.Exec("INSERT INTO HR_Dept VALUES (1, 'a\\')"); });
  EXPECT_TRUE(Contains(m, "standard_conforming_strings off")) << m;
  auto other = db.Connections()();
  EXPECT_EQ(other->Open("SELECT COUNT(*) FROM HR_Dept", CursorType::kStatic)
                ->Value(0),
            Variant::Long(0));
}

// Every statement has a time limit, the address's own options kept.
TEST_F(PostgresTest, StatementsRunWithATimeLimit) {
  TestDb db("postgresql");
  EXPECT_EQ(db.Scalar("SHOW statement_timeout"), Variant::String("30s"));
  EXPECT_EQ(db.Scalar("select current_schema()"), Variant::String(db.path()));
  const std::string address = std::getenv("WRENHAVEN_TEST_POSTGRES");
  auto own = OpenPostgres(address +
                          (address.find('?') == std::string::npos ? "?" : "&") +
                          "options=-cstatement_timeout%3D200");
  const auto started = std::chrono::steady_clock::now();
  std::string m = Message([&] { own->Execute("SELECT pg_sleep(5)"); });
  EXPECT_TRUE(Contains(m, "statement timeout")) << m;
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(4));
}

// A TCP relay to the server that can stop relaying while keeping both
// sides open: a network cut that TCP on this side cannot see.
class CuttableRelay {
 public:
  CuttableRelay(const std::string& host, int port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    upstream_.sin_family = AF_INET;
    upstream_.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &upstream_.sin_addr);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~CuttableRelay() {
    stop_ = true;
    accepter_.join();
    for (std::thread& t : pumps_) t.join();
    close(listener_);
  }
  int port() const { return port_; }
  void Cut(bool cut) { cut_ = cut; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(server, reinterpret_cast<const sockaddr*>(&upstream_),
                  sizeof upstream_) != 0) {
        close(client);
        close(server);
        continue;
      }
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }
  void Pump(int a, int b) {
    char buf[8192];
    while (!stop_) {
      if (cut_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2 && !cut_; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 ||
            send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          ended = true;
        }
      }
      if (ended) break;
    }
    close(a);
    close(b);
  }

  int listener_ = -1;
  int port_ = 0;
  sockaddr_in upstream_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread accepter_;
  std::vector<std::thread> pumps_;
};

// The address's user and database, through the relay, with a short
// statement timeout.
std::string ThroughRelay(const std::string& address, int port) {
  PQconninfoOption* parsed = PQconninfoParse(address.c_str(), nullptr);
  std::string out = "host=127.0.0.1 port=" + std::to_string(port) +
                    " options='-cstatement_timeout=300'";
  for (PQconninfoOption* o = parsed; o != nullptr && o->keyword; ++o) {
    const std::string key = o->keyword;
    if ((key == "user" || key == "dbname") && o->val != nullptr) {
      out += " " + key + "='" + o->val + "'";
    }
  }
  PQconninfoFree(parsed);
  return out;
}

std::pair<std::string, int> ServerOf(const std::string& address) {
  PQconninfoOption* parsed = PQconninfoParse(address.c_str(), nullptr);
  std::string host = "127.0.0.1";
  int port = 5432;
  for (PQconninfoOption* o = parsed; o != nullptr && o->keyword; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    if (std::string(o->keyword) == "host") host = o->val;
    if (std::string(o->keyword) == "port") port = std::atoi(o->val);
  }
  PQconninfoFree(parsed);
  return {host, port};
}

// A cut network: the statement fails as unavailable within the statement
// timeout and the wait for the server's word, not a TCP timeout's
// minutes; once the network is back the next statement works.
TEST_F(PostgresTest, ACutNetworkFailsTheStatementInBoundedTime) {
  const std::string address = std::getenv("WRENHAVEN_TEST_POSTGRES");
  const auto [host, port] = ServerOf(address);
  if (host.empty() || host[0] == '/') GTEST_SKIP() << "not a TCP address";
  CuttableRelay relay(host, port);
  auto conn = OpenPostgres(ThroughRelay(address, relay.port()));
  auto rs = conn->Open("SELECT 1", CursorType::kStatic);
  EXPECT_EQ(rs->Value(0), Variant::Long(1));
  relay.Cut(true);
  const auto started = std::chrono::steady_clock::now();
  const std::string m =
      Message([&] { conn->Execute("SELECT 2"); }, ErrorCode::kUnavailable);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(Contains(m, "did not answer")) << m;
  EXPECT_LT(waited, std::chrono::seconds(8));
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  relay.Cut(false);
  EXPECT_EQ(conn->Open("SELECT 3", CursorType::kStatic)->Value(0),
            Variant::Long(3));
}

}  // namespace
}  // namespace wrenhaven
