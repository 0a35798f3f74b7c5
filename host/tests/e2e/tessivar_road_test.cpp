// The whole road, end to end: tessivar.exe from the install folder against
// the local cloud emulator, worked from outside through its real Win32
// controls, with a timing program's TCP peer on 127.0.0.1:7000. Run by
// run_road_test, which holds the port's lock and starts the emulator on the
// port the build points at.
#include <windows.h>

#include <dlgs.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/custom_class.h"
#include "app/main_screen_csv.h"
#include "host/tests/e2e/timing_peer.h"
#include "platform/cloud/field_value_json.h"
#include "platform/cloud/tests/emulator_support.h"
#include "platform/cloud/url.h"
#include "tools/screen-driver/remote_ui.h"

namespace tessivar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace remote_ui;
using app::SessionRecord;
using app::TimeRecord;

constexpr std::uint16_t kLinkPort = 7000;
constexpr const char* kEmail = "operator@tessivar.test";
constexpr const char* kPassword = "right-password";
constexpr int kSession = 12;
// Number of records seeded before the start; it is also the modulus of seededRecord's permutation.
constexpr int kSeeded = 120;
// A day is 86,400 s × 10,000. At the same scale an hour is 36,000,000, a minute 600,000 and a
// second 10,000.
constexpr std::int64_t kDay = 864'000'000;  // ten-thousandths of a second

// Generous: Wine is slow to start, and the machine may be busy with builds;
// the listener itself hands a record on within a second.
constexpr auto kScreenLimit = 60s;
// Limit for records reaching the screen or a peer.
constexpr auto kFeedLimit = 60s;

// Class names of the standard controls that the program's screens are searched for.
const wchar_t* const kStatic = L"Static";
const wchar_t* const kButton = L"Button";
const wchar_t* const kEdit = L"Edit";
const wchar_t* const kList = L"SysListView32";

// The seeded records, in id order; their times are shuffled so that the
// list's time order differs from the cloud's id order.
TimeRecord seededRecord(int i) {
  // Example for i = 1: id "r100001", bib 101, channel 2, sequence 2, place 47, time day 3 at 9 h +
  // 47 × 37 s + 0.1234 s. The largest place, 119, adds 4,403 s, so every seeded time falls on day
  // 3 between 09:00 and about 10:14.
  const std::int64_t place = (i * 47) % kSeeded;  // 47 is prime to 120: a permutation
  return {"r" + std::to_string(100000 + i),
          0,
          100 + i,
          1 + i % 3,
          i + 1,
          3 * kDay + 9 * 36'000'000 + place * 370'000 + 1234};
}

// The records written while a peer is connected, later than every seeded
// one; the second one's arrival shows that the program's listener still
// follows the session once the first has come.
const TimeRecord kLiveRecord{
    "live", 0, 7, 1, 121, 4 * kDay + 10 * 36'000'000 + 2 * 600'000 + 3 * 10'000 + 4567};
// Day 4 at 11:00:00, after kLiveRecord's 10:02:03.4567, so it sorts last in the list.
const TimeRecord kLaterLiveRecord{"later", 0, 8, 2, 122, 4 * kDay + 11 * 36'000'000};
// The first one's frame as the Corvane protocol spells it (pins the record
// model that the other expectations use).
constexpr std::string_view kLiveFrame = "TN    7  121  1 10:02:03.45670 00004\t\r\n";

// The five fields of the document as the emulator's REST interface takes them. The id is not among
// them; createDocument gets it separately.
nlohmann::json restFields(const TimeRecord& r) {
  return cloud::encodeFields(
      {{"msgCmd", r.msgCmd}, {"bib", r.bib}, {"chN", r.chN}, {"inSqn", r.inSqn}, {"time", r.time}});
}

// The exact bytes a peer should receive for r, made by the program's own conversion, which
// kLiveFrame pins below.
std::string frameOf(const TimeRecord& r) {
  return *SessionRecord::convertRecordToCorvaneProtocol(r);
}

// A row shows its frame without the line end.
std::wstring rowOf(const TimeRecord& r) {
  // Drops the last three characters, the "\t\r\n" that ends each frame, as kLiveFrame shows.
  const std::string frame = frameOf(r);
  return std::wstring(frame.begin(), frame.end() - 3);
}

// Widens byte by byte, which is enough for the ASCII texts used here.
std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Each non-ASCII character becomes '?' so that texts can go into gtest's narrow failure messages.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// The user a run before this one may have left signed in, in this prefix.
void forgetKeptUsers() {
  DWORD count = 0;
  PCREDENTIALW* credentials = nullptr;
  // Fails when nothing matches the filter, and then there is no array to free.
  if (!CredEnumerateW(L"Tessivar/*", 0, &count, &credentials)) {
    return;
  }
  for (DWORD i = 0; i < count; ++i) {
    // Each matching credential is deleted by its name and type; the array is freed once, after the
    // loop.
    CredDeleteW(credentials[i]->TargetName, credentials[i]->Type, 0);
  }
  CredFree(credentials);
}

// Scales a size given at 96 DPI to the screen's DPI: at 144 DPI, 400 becomes MulDiv(400, 144, 96)
// = 600.
int logicalToPhysical(int logical) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return MulDiv(logical, dpi, 96);
}

class TessivarRoadTest : public cloud::testing::EmulatorTest {
 protected:
  // The test is skipped when the emulator base skips or when no install folder is named. The
  // scratch folder is named by process id; it is the program's current folder and the place the
  // CSV is saved.
  void SetUp() override {
    EmulatorTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    const char* folder = std::getenv("TESSIVAR_E2E_INSTALL_DIR");
    if (folder == nullptr || !fs::exists(fs::path(folder) / L"tessivar.exe")) {
      GTEST_SKIP() << "TESSIVAR_E2E_INSTALL_DIR names no install folder with tessivar.exe; "
                      "run the test through run_road_test (ctest does)";
    }
    installFolder = folder;
    scratch =
        fs::temp_directory_path() / (L"tessivar-road-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(scratch);
  }
  // Removes the scratch folder, ignoring errors such as files still held open.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  // "timing_sessions/<uid>/session_data_12"; uid must have been set by signUp before this is
  // called.
  std::string sessionCollection() const {
    return "timing_sessions/" + uid + "/session_data_" + std::to_string(kSession);
  }
  // Counts the session's documents in one page of up to 1000. It gives -1 when the emulator gave
  // no response, and 0 when the body has no "documents" key, as for an empty collection.
  int documentsInSession() {
    const auto result = call("GET",
                             std::string("/v1/projects/") + cloud::testing::kProject +
                                 "/databases/(default)/documents/" +
                                 cloud::encodePath(sessionCollection()) + "?pageSize=1000",
                             nullptr);
    if (!result.response) {
      return -1;
    }
    const auto body = nlohmann::json::parse(result.response->body);
    return body.contains("documents") ? static_cast<int>(body["documents"].size()) : 0;
  }
  void setFirestoreDelay(int ms) { delayAnswers("firestore", ms); }

  // ---- the program's windows
  HWND mainWindow() const { return program->topLevelWindow(L"HOST_WIN32_WINDOW"); }
  // Null until the main window is shown, so it can sit inside waitFor.
  HWND control(const wchar_t* className, const std::wstring& text, bool prefix = false) const {
    HWND window = mainWindow();
    return window == nullptr ? nullptr : findControl(window, className, text, prefix);
  }
  // A popup of the program (a dialog) that holds the control.
  HWND dialogHolding(const wchar_t* className, const std::wstring& text) const {
    // The main window itself is excluded, so only the program's popups are searched.
    return program->windowHolding(mainWindow(), className, text);
  }
  // The dialog that shows `text`, once it is up; none, and a failure, when it
  // never comes.
  HWND awaitDialog(const std::wstring& text) {
    HWND found = nullptr;
    // The assignment inside the condition keeps the window from the last poll, which is the one
    // found when the wait succeeds.
    if (!waitFor([&] { return (found = dialogHolding(kStatic, text)) != nullptr; }, kScreenLimit)) {
      ADD_FAILURE() << "no dialog showing \"" << narrow(text) << "\"\n" << state();
    }
    return found;
  }
  // The text of the first static that starts with `prefix`, or none.
  std::optional<std::wstring> staticText(const std::wstring& prefix) const {
    HWND found = control(kStatic, prefix, /*prefix=*/true);
    return found == nullptr ? std::nullopt : std::optional(textOf(found));
  }
  bool showsStatic(const std::wstring& text) const { return control(kStatic, text) != nullptr; }
  SIZE logicalWindow(int width, int height) const {
    return {logicalToPhysical(width), logicalToPhysical(height)};
  }
  // Compares the outer window size exactly, in physical pixels; logicalWindow gives the expected
  // value.
  bool windowIs(SIZE size) const {
    HWND window = mainWindow();
    if (window == nullptr) {
      return false;
    }
    const SIZE now = windowSize(window);
    return now.cx == size.cx && now.cy == size.cy;
  }

  // Presses the enabled button with this text in `root` (the main window
  // when null); a disabled or missing one fails the step.
  void press(const std::wstring& text, HWND root = nullptr) {
    // A failed ASSERT here returns only from press. That is why the tests wrap the steps that must
    // stop the run in ASSERT_NO_FATAL_FAILURE or in their own asserts.
    HWND button = findControl(root != nullptr ? root : mainWindow(), kButton, text);
    ASSERT_NE(button, nullptr) << "no button \"" << narrow(text) << "\"\n" << state();
    ASSERT_TRUE(isEnabled(button)) << "\"" << narrow(text) << "\" is disabled\n" << state();
    click(button);
  }
  std::string state() const { return narrow(program->describe()); }

  // Every row of the list of times, scrolled into view page by page, since
  // the program builds only the rows in view.
  std::vector<std::wstring> listRows(HWND list) {
    const int count = program->rowCount(list);
    // At least 1, so that the scroll target below always moves forward.
    const int perPage =
        std::max(1, static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0)));
    std::vector<std::wstring> rows;
    for (int i = 0; i < count; ++i) {
      std::wstring text;
      const bool built = waitFor(
          [&] {
            text = program->rowText(list, i);
            if (text.empty()) {
              // Scrolls so that row i + perPage − 1 is visible, which shows a page that starts
              // near row i. Example: with 10 rows per page and row 10 not built, row 19 is made
              // visible, showing rows 10 to 19. The next nine rows are then already built.
              SendMessageW(list, LVM_ENSUREVISIBLE, std::min(count - 1, i + perPage - 1), FALSE);
            }
            return !text.empty();
          },
          20s);
      if (!built) {
        // Stops at the first row never built; the shorter result then also fails the caller's
        // comparison.
        ADD_FAILURE() << "row " << i << " was never built";
        break;
      }
      rows.push_back(text);
    }
    // Scrolls back to the top, so later clicks and reads start from a known position.
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    return rows;
  }
  // Clicks row `index` once the program has built it (a tap on a row not
  // built yet would find nothing to tap).
  void clickRow(HWND list, int index) {
    SendMessageW(list, LVM_ENSUREVISIBLE, index, FALSE);
    ASSERT_TRUE(waitFor([&] { return !program->rowText(list, index).empty(); }, kScreenLimit))
        << "row " << index << " was never built";
    const auto rect = program->rowRect(list, index);
    ASSERT_TRUE(rect.has_value()) << "no rectangle for row " << index;
    // LVM_GETITEMRECT gives the row in the list's client coordinates, which is what clickAt takes;
    // the click lands on the row's centre.
    clickAt(list, POINT{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2});
  }

  // tessivar.exe from the install folder, started from another folder, once
  // its window shows the application's title.
  void startProgram() {
    // The scratch folder is the current folder, so the program must find its own files without
    // relying on where it is started from. Replacing program ends a previous RemoteProgram.
    program = std::make_unique<RemoteProgram>(installFolder / L"tessivar.exe", scratch);
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitFor(
        [&] { return mainWindow() != nullptr && textOf(mainWindow()) == L"Tessivar V2.1.0 (14)"; },
        kScreenLimit))
        << "no window titled \"Tessivar V2.1.0 (14)\"\n"
        << state();
  }
  void closeProgram() {
    // Posted, so the test does not wait on the program's message loop. An exitCode with no value,
    // when the program has not ended within 30 s, also fails the expectation.
    PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ(program->exitCode(30s), 0u);
  }

  // Says where the road is, with the time since the start, so that a
  // failure's output shows the step and the run's pace.
  void step(const std::string& what) const {
    // Counted from the fixture's construction, so the time spent in SetUp is included.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::printf("[%6.1f s] %s\n", elapsed.count(), what.c_str());
    std::fflush(stdout);
  }

  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  fs::path installFolder;
  fs::path scratch;
  std::string uid;
  std::unique_ptr<RemoteProgram> program;
};

TEST_F(TessivarRoadTest, OneOperatorRunFromSignInToSignOut) {
  step("the cloud: an operator and session 12 with 120 records");
  // uid must be set before sessionCollection or documentsInSession is used.
  uid = signUp(kEmail, kPassword).uid;
  createDocuments(
      sessionCollection(), kSeeded, [](int i) { return restFields(seededRecord(i)); }, "r");
  ASSERT_EQ(documentsInSession(), kSeeded);
  std::vector<TimeRecord> inTimeOrder;
  for (int i = 0; i < kSeeded; ++i) {
    inTimeOrder.push_back(seededRecord(i));
  }
  // The program's own comparison gives the order the list is expected to show.
  std::sort(inTimeOrder.begin(), inTimeOrder.end(),
            [](const TimeRecord& a, const TimeRecord& b) { return app::compareByTime(a, b) < 0; });
  // Fails early when the record model stops producing the protocol frame, before any of the
  // expectations built from frameOf.
  ASSERT_EQ(frameOf(kLiveRecord), kLiveFrame);

  step("start as the operator does, from another folder than the program's");
  // Clears any operator kept by an earlier run, so that the program opens on the sign-in screen
  // rather than on session selection.
  forgetKeptUsers();
  ASSERT_NO_FATAL_FAILURE(startProgram());

  step("the sign-in screen, 400 x 350");
  ASSERT_TRUE(waitFor([&] { return control(kButton, L"Sign In") != nullptr; }, kScreenLimit))
      << state();
  EXPECT_TRUE(showsStatic(L"Tessivar"));
  EXPECT_TRUE(waitFor([&] { return windowIs(logicalWindow(400, 350)); }, kScreenLimit))
      << windowSize(mainWindow()).cx << "x" << windowSize(mainWindow()).cy;
  // Minimizable, neither resizable nor maximizable.
  const auto style = GetWindowLongPtrW(mainWindow(), GWL_STYLE);
  // Of the three style bits, only the minimize box may be set.
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), WS_MINIMIZEBOX);
  std::vector<HWND> fields = findControls(mainWindow(), kEdit);
  ASSERT_EQ(fields.size(), 2u) << state();
  auto isPassword = [](HWND edit) { return SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0) != 0; };
  // The fields are told apart by their password character, not by their order in the window.
  HWND email = isPassword(fields[0]) ? fields[1] : fields[0];
  HWND password = isPassword(fields[0]) ? fields[0] : fields[1];
  ASSERT_TRUE(isPassword(password) && !isPassword(email));

  // A wrong password: the progress dialog over the disabled window (slow
  // answers keep it long enough to be seen), then the authentication's
  // error for a while, the fields kept.
  setText(email, wide(kEmail));
  setText(password, L"wrong-password");
  // Slow authentication answers keep the progress dialog up long enough for the polling to see it;
  // the delay is reset once the error has shown.
  delayAnswers("auth", 700);
  press(L"Sign In");
  EXPECT_TRUE(waitFor(
      [&] { return dialogHolding(kStatic, L"Sign In") != nullptr && !isEnabled(mainWindow()); },
      kScreenLimit))
      << state();
  ASSERT_TRUE(waitFor([&] { return staticText(L"[authentication/").has_value(); }, kScreenLimit))
      << state();
  delayAnswers("auth", 0);
  EXPECT_NE(staticText(L"[authentication/")->find(L"] "), std::wstring::npos);
  EXPECT_EQ(textOf(email), wide(kEmail));
  EXPECT_EQ(textOf(password), L"wrong-password");
  EXPECT_TRUE(waitFor([&] { return !staticText(L"[authentication/").has_value(); }, kScreenLimit))
      << "the message goes after its 4 s";

  // The right one: the session selection screen.
  setText(password, wide(kPassword));
  // The window is disabled while a sign-in is in progress, so the test waits for it before
  // pressing again.
  ASSERT_TRUE(waitFor([&] { return isEnabled(mainWindow()); }, kScreenLimit));
  press(L"Sign In");
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Select a Timing session"); }, kScreenLimit))
      << state();
  EXPECT_TRUE(showsStatic(L"User :  " + wide(kEmail)));

  step("session \"0012\": the question, \"No\", the main screen");
  HWND number = nullptr;
  // The selection screen is recognised by having exactly one edit, the session number.
  ASSERT_TRUE(waitFor(
      [&] {
        auto edits = findControls(mainWindow(), kEdit);
        number = edits.size() == 1 ? edits[0] : nullptr;
        return number != nullptr;
      },
      kScreenLimit))
      << state();
  // Typed one character at a time; "0012" opens session 12, and the edit later reads back "12".
  typeChars(number, L"0012");
  ASSERT_TRUE(waitFor([&] { return isEnabled(control(kButton, L"Next")); }, kScreenLimit))
      << state();
  press(L"Next");
  HWND question = awaitDialog(L"The session is not Empty. Clear it ?");
  ASSERT_NE(question, nullptr);
  // "Yes" stays disabled until the dialog's check box is ticked, as the clearing step below shows.
  EXPECT_FALSE(isEnabled(findControl(question, kButton, L"Yes")));
  press(L"No", question);

  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Times in Session: " + std::to_wstring(kSeeded)); },
                      kFeedLimit))
      << state();
  EXPECT_TRUE(showsStatic(L"Timing Session 12"));
  EXPECT_TRUE(showsStatic(L"Server : OFF"));
  EXPECT_TRUE(showsStatic(L"Sent to Socket: 0"));
  EXPECT_TRUE(showsStatic(L"User :  " + wide(kEmail)));
  EXPECT_TRUE(waitFor([&] { return windowIs(logicalWindow(400, 600)); }, kScreenLimit));
  HWND list = control(kList, L"");
  ASSERT_NE(list, nullptr) << state();
  std::vector<std::wstring> expectedRows;
  for (const TimeRecord& r : inTimeOrder) {
    expectedRows.push_back(rowOf(r));
  }
  // The list is compared whole; listRows scrolls through every row.
  EXPECT_EQ(listRows(list), expectedRows) << "the list shows the session in time order";
  EXPECT_EQ(documentsInSession(), kSeeded) << "\"No\" deletes nothing";

  step("\"Start\", \"The full session\": a peer gets the 120 frames in list order");
  press(L"Start");
  HWND policy = awaitDialog(L"Times to send :");
  ASSERT_NE(policy, nullptr);
  press(L"The full session", policy);
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Listen on 127.0.0.1 : 7000"); }, kScreenLimit))
      << state();
  // While listening, the buttons that would leave the screen or start again are disabled.
  EXPECT_FALSE(isEnabled(control(kButton, L"Start")));
  EXPECT_FALSE(isEnabled(control(kButton, L"Change")));
  EXPECT_FALSE(isEnabled(control(kButton, L"Sign Out")));

  std::string fullSession;
  for (const TimeRecord& r : inTimeOrder) {
    fullSession += frameOf(r);
  }
  TimingPeer first;
  ASSERT_TRUE(first.connect(kLinkPort));
  // The status line names the peer's own local port, so each peer's connection is told apart.
  const std::wstring firstConnected =
      L"127.0.0.1 : " + std::to_wstring(first.localPort()) + L" is connected";
  ASSERT_TRUE(waitFor([&] { return showsStatic(firstConnected); }, kScreenLimit)) << state();
  // Waits for at least the expected number of bytes, then compares exactly, so extra or wrong
  // bytes still fail.
  ASSERT_TRUE(waitFor([&] { return first.received().size() >= fullSession.size(); }, kFeedLimit));
  EXPECT_EQ(first.received(), fullSession);

  step("a record written now reaches the peer once, and is counted");
  createDocument(sessionCollection(), kLiveRecord.id, restFields(kLiveRecord));
  const std::string afterLive = fullSession + std::string(kLiveFrame);
  ASSERT_TRUE(waitFor([&] { return first.received().size() >= afterLive.size(); }, kFeedLimit))
      << state();
  EXPECT_EQ(first.received(), afterLive);
  // The counter counts live frames and manual sends; the replay of the full session leaves it at
  // 0, and this live frame makes it 1.
  EXPECT_TRUE(waitFor([&] { return showsStatic(L"Sent to Socket: 1"); }, kScreenLimit)) << state();
  EXPECT_TRUE(showsStatic(L"Times in Session: " + std::to_wstring(kSeeded + 1)));

  step("a second peer takes the live frames; \"#RT \" is answered to the asker");
  TimingPeer second;
  ASSERT_TRUE(second.connect(kLinkPort));
  const std::wstring secondConnected =
      L"127.0.0.1 : " + std::to_wstring(second.localPort()) + L" is connected";
  ASSERT_TRUE(waitFor([&] { return showsStatic(secondConnected); }, kScreenLimit)) << state();
  const TimeRecord& asked = seededRecord(11);  // sequence number 12
  char request[32];
  // For sequence 12 and channel 3 (1 + 11 % 3) this gives "#RT   12  3\t\r\n": "#RT", a space,
  // four columns, a space, two columns, then tab, CR and LF, 14 bytes in all.
  std::snprintf(request, sizeof request, "#RT %4lld %2lld\t\r\n",
                static_cast<long long>(asked.inSqn), static_cast<long long>(asked.chN));
  ASSERT_EQ(std::string_view(request).size(), 14u);
  // Asked by the first peer, so the resent frame must reach the first peer and not the newer one.
  ASSERT_TRUE(first.send(request));
  const std::string afterResend = afterLive + frameOf(asked);
  ASSERT_TRUE(waitFor([&] { return first.received().size() >= afterResend.size(); }, kScreenLimit));
  EXPECT_EQ(first.received(), afterResend);

  step("the next record reaches the newer peer once; the first peer's went to it once");
  createDocument(sessionCollection(), kLaterLiveRecord.id, restFields(kLaterLiveRecord));
  const std::string laterLive = frameOf(kLaterLiveRecord);
  ASSERT_TRUE(waitFor([&] { return second.received().size() >= laterLive.size(); }, kFeedLimit))
      << state();
  EXPECT_EQ(second.received(), laterLive);
  // The first peer got nothing more: the live record went only to the most recently connected
  // peer.
  EXPECT_EQ(first.received(), afterResend);
  EXPECT_TRUE(waitFor([&] { return showsStatic(L"Sent to Socket: 2"); }, kScreenLimit)) << state();
  std::vector<TimeRecord> listOrder = inTimeOrder;
  listOrder.push_back(kLiveRecord);
  listOrder.push_back(kLaterLiveRecord);
  std::vector<std::wstring> listOrderRows;
  for (const TimeRecord& r : listOrder) {
    listOrderRows.push_back(rowOf(r));
  }
  ASSERT_TRUE(
      waitFor([&] { return showsStatic(L"Times in Session: " + std::to_wstring(kSeeded + 2)); },
              kScreenLimit));
  // 122 rows: the seeded records in time order, then the two live records at the end.
  EXPECT_EQ(listRows(list), listOrderRows) << "new records at the end of the list";

  step("Select Times, two rows, \"Send\": exactly those two, to the connected peer");
  press(L"Select Times to resend");
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"0 selected"); }, kScreenLimit)) << state();
  // Row 5 is clicked before row 2, yet the frames are expected in list order, row 2 first.
  clickRow(list, 5);
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"1 selected"); }, kScreenLimit)) << state();
  clickRow(list, 2);
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"2 selected"); }, kScreenLimit)) << state();
  press(L"Send");
  const std::string resent = laterLive + frameOf(inTimeOrder[2]) + frameOf(inTimeOrder[5]);
  ASSERT_TRUE(waitFor([&] { return second.received().size() >= resent.size(); }, kScreenLimit))
      << state();
  EXPECT_EQ(second.received(), resent) << "the selected rows, in list order";
  // After sending, the screen returns to normal mode, where the select button shows again.
  EXPECT_TRUE(waitFor([&] { return control(kButton, L"Select Times to resend") != nullptr; },
                      kScreenLimit));

  step("\"Stop\": the connected peer sees the end, the status goes off");
  press(L"Stop");
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Server : OFF"); }, kScreenLimit)) << state();
  EXPECT_TRUE(waitFor([&] { return second.ended(); }, kScreenLimit));
  EXPECT_EQ(second.received(), resent);
  // 3 is two live frames plus one manual send.
  EXPECT_TRUE(showsStatic(L"Sent to Socket: 3")) << "two live frames and one manual send";
  EXPECT_FALSE(first.ended()) << "Stop ends only the connected peer";
  EXPECT_EQ(first.received(), afterResend);
  EXPECT_TRUE(isEnabled(control(kButton, L"Start")));
  EXPECT_FALSE(isEnabled(control(kButton, L"Stop")));

  step("\"Save to File\" through the real save dialog");
  press(L"Save to File");
  HWND saveDialog = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        // "#32770" is the system's dialog class; the save dialog is the program's top-level window
        // of that class.
        saveDialog = program->topLevelWindow(L"#32770");
        return saveDialog != nullptr;
      },
      kScreenLimit))
      << state();
  HWND fileName = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        for (HWND edit : findControls(saveDialog, kEdit)) {
          // The file name box: the edit of combo box cmb13 (item dialog) or
          // edit edt1 (older layouts).
          if (GetDlgCtrlID(GetParent(edit)) == cmb13 || GetDlgCtrlID(edit) == edt1) {
            fileName = edit;
          }
        }
        return fileName != nullptr;
      },
      kScreenLimit))
      << narrow(describeTree(saveDialog));
  // The one file type offered.
  EXPECT_TRUE(waitFor(
      [&] {
        for (HWND box : findControls(saveDialog, L"ComboBox")) {
          if (textOf(box).starts_with(L"CSV files")) {
            return true;
          }
        }
        return false;
      },
      kScreenLimit))
      << narrow(describeTree(saveDialog));
  // Given without an extension; the expected file is session12.csv, with ".csv" added.
  const fs::path chosen = scratch / L"session12";
  setText(fileName, chosen.wstring());
  HWND save = GetDlgItem(saveDialog, IDOK);
  ASSERT_NE(save, nullptr) << narrow(describeTree(saveDialog));
  click(save);
  const fs::path written = scratch / L"session12.csv";
  ASSERT_TRUE(waitFor([&] { return fs::exists(written); }, kScreenLimit))
      << narrow(program->describe());
  // Header, then one CSV line per record in list order.
  std::string expectedCsv(app::kCsvHeader);
  for (const TimeRecord& r : listOrder) {
    expectedCsv += *app::convertDocToCsv(r);
  }
  std::string csv;
  // The file is read again until it is at least the expected size, because it may still be being
  // written.
  ASSERT_TRUE(waitFor(
      [&] {
        std::ifstream in(written, std::ios::binary);
        csv.assign(std::istreambuf_iterator<char>(in), {});
        return csv.size() >= expectedCsv.size();
      },
      kScreenLimit));
  EXPECT_EQ(csv, expectedCsv);
  // The header is exactly 30 characters, "\t\r\n" included.
  EXPECT_EQ(csv.substr(0, 30), "TN,Bib,Sqn,Chanel,time,days\t\r\n");

  step("\"Change\", \"Next\", the box ticked, \"Yes\": cleared in passes of 50");
  press(L"Change");
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Select a Timing session"); }, kScreenLimit))
      << state();
  EXPECT_TRUE(waitFor([&] { return windowIs(logicalWindow(400, 350)); }, kScreenLimit));
  auto edits = findControls(mainWindow(), kEdit);
  ASSERT_EQ(edits.size(), 1u);
  // The edit keeps the session number without its leading zeros.
  EXPECT_EQ(textOf(edits[0]), L"12");
  press(L"Next");
  question = awaitDialog(L"The session is not Empty. Clear it ?");
  ASSERT_NE(question, nullptr);
  HWND yes = findControl(question, kButton, L"Yes");
  ASSERT_NE(yes, nullptr);
  EXPECT_FALSE(isEnabled(yes));
  // The check box is the dialog's one other button.
  std::vector<HWND> boxes;
  // Every button of the question that is neither "Yes" nor "No".
  for (HWND button : findControls(question, kButton)) {
    if (button != yes && textOf(button) != L"No") {
      boxes.push_back(button);
    }
  }
  ASSERT_EQ(boxes.size(), 1u) << narrow(describeTree(question));
  click(boxes[0]);
  ASSERT_TRUE(waitFor([&] { return isEnabled(yes); }, kScreenLimit))
      << narrow(describeTree(question));
  // Slow answers make each pass last long enough to be seen from outside.
  setFirestoreDelay(700);
  press(L"Yes", question);
  EXPECT_NE(awaitDialog(L"Clear Session ..."), nullptr);
  // Counts sampled while clearing. With 122 documents and passes of 50, the count goes 122, 72,
  // 22, 0.
  std::set<int> seen;
  ASSERT_TRUE(waitFor(
      [&] {
        seen.insert(documentsInSession());
        return seen.count(0) != 0;
      },
      120s));
  setFirestoreDelay(0);
  EXPECT_EQ(seen, (std::set<int>{0, kSeeded + 2 - 100, kSeeded + 2 - 50, kSeeded + 2}))
      << "passes of 50 documents";
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Times in Session: 0"); }, kFeedLimit)) << state();
  // With an empty session there is nothing to save.
  EXPECT_FALSE(isEnabled(control(kButton, L"Save to File")));
  EXPECT_TRUE(waitFor([&] { return windowIs(logicalWindow(400, 600)); }, kScreenLimit));
  EXPECT_EQ(documentsInSession(), 0);

  step("\"Sign Out\": the sign-in screen with empty fields, 400 x 350");
  press(L"Sign Out");
  ASSERT_TRUE(waitFor([&] { return control(kButton, L"Sign In") != nullptr; }, kScreenLimit))
      << state();
  fields = findControls(mainWindow(), kEdit);
  ASSERT_EQ(fields.size(), 2u);
  // Both fields are emptied after a sign-out, whichever of them is the password.
  EXPECT_EQ(textOf(fields[0]), L"");
  EXPECT_EQ(textOf(fields[1]), L"");
  EXPECT_TRUE(waitFor([&] { return windowIs(logicalWindow(400, 350)); }, kScreenLimit));

  step("closing the window ends the program with 0");
  closeProgram();
}

// Closed without a sign-out, the program starts again on the session
// selection screen of the same operator; after "Sign Out" it asks again.
TEST_F(TessivarRoadTest, ASignInIsKeptAcrossStartsUntilSignOut) {
  uid = signUp(kEmail, kPassword).uid;
  forgetKeptUsers();
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_TRUE(waitFor([&] { return control(kButton, L"Sign In") != nullptr; }, kScreenLimit))
      << state();
  std::vector<HWND> fields = findControls(mainWindow(), kEdit);
  ASSERT_EQ(fields.size(), 2u) << state();
  for (HWND field : fields) {
    const bool isPassword = SendMessageW(field, EM_GETPASSWORDCHAR, 0, 0) != 0;
    setText(field, wide(isPassword ? kPassword : kEmail));
  }
  press(L"Sign In");
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Select a Timing session"); }, kScreenLimit))
      << state();
  // Closed without a sign-out, so the sign-in is kept for the next start.
  closeProgram();

  step("started again: the kept operator");
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Select a Timing session"); }, kScreenLimit))
      << state();
  EXPECT_TRUE(showsStatic(L"User :  " + wide(kEmail)));
  // The kept operator reaches the cloud: an empty session opens the main
  // screen at once.
  std::vector<HWND> edits = findControls(mainWindow(), kEdit);
  ASSERT_EQ(edits.size(), 1u) << state();
  // Session 7 has no documents, so "Next" goes straight to the main screen, with no clearing
  // question.
  typeChars(edits[0], L"7");
  ASSERT_TRUE(waitFor([&] { return isEnabled(control(kButton, L"Next")); }, kScreenLimit));
  press(L"Next");
  ASSERT_TRUE(waitFor([&] { return showsStatic(L"Times in Session: 0"); }, kFeedLimit)) << state();
  EXPECT_TRUE(showsStatic(L"Timing Session 7"));
  // Signing out removes the kept operator, so the next start shows the sign-in screen.
  press(L"Sign Out");
  ASSERT_TRUE(waitFor([&] { return control(kButton, L"Sign In") != nullptr; }, kScreenLimit))
      << state();
  closeProgram();

  step("started after the sign-out: the sign-in screen");
  ASSERT_NO_FATAL_FAILURE(startProgram());
  EXPECT_TRUE(waitFor([&] { return control(kButton, L"Sign In") != nullptr; }, kScreenLimit))
      << state();
  closeProgram();
}

}  // namespace
}  // namespace tessivar::e2e
