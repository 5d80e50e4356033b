#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <thread>

#include "platform/ThreadTestSupport.h"
#include "platform/qt/DBusTaskbar.h"
#include "platform/qt/QtLabel.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtMessageBox.h"
#include "support/QtPump.h"

namespace {
using PlatformTest::LambdaThread;
using QtTestSupport::PumpUntil;

// Collects the launcher-entry signals seen on a bus.
class UpdateReceiver : public QObject {
  Q_OBJECT
 public:
  std::vector<QDBusMessage> messages;
 public slots:
  void OnUpdate(const QDBusMessage& message) { messages.push_back(message); }
};

struct QtLoopTest : ::testing::Test {
  QtMainLoop loop{QCoreApplication::instance()};
  void SetUp() override { SetMainLoop(&loop); }
  void TearDown() override { SetMainLoop(nullptr); }
};

TEST_F(QtLoopTest, SynchronizeAndQueueRunOnTheMainThreadInOrder) {
  const auto mainId = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  LambdaThread worker([&](LambdaThread& self) {
    EXPECT_FALSE(loop.IsMainThread());
    self.Queue([&] { order.push_back(1); });
    self.Synchronize([&] {
      allOnMain = allOnMain && std::this_thread::get_id() == mainId;
      order.push_back(2);
    });
    self.Queue([&] {
      allOnMain = allOnMain && std::this_thread::get_id() == mainId;
      order.push_back(3);
    });
  });
  EXPECT_TRUE(loop.IsMainThread());
  worker.Start();
  PumpUntil([&] { return order.size() == 3; });
  worker.WaitFor();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(allOnMain);
}

TEST(QtMessagePresenterTest, BoxFromAnotherThreadWaitsForTheUser) {
  QtMessagePresenter presenter;
  std::atomic<bool> returned{false};
  // The box runs its own modal loop; a timer inside that loop plays the user.
  struct Seen {
    QString text, caption;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    bool callerWaited = false;
    bool found = false;
  } seen;
  QTimer user;
  int ticks = 0;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // Let a few ticks pass to see that the caller stays blocked meanwhile.
    if (++ticks < 5) return;
    seen = {box->text(), box->windowTitle(),  box->textFormat(),
            box->icon(), box->parentWidget(), !returned.load(),
            true};
    box->accept();
  });
  user.start(10);
  std::thread worker([&] {
    presenter.Show(u"<b>data\\a.pak</b>", u"Hashes mismatch!", MsgIcon::Error);
    returned = true;
  });
  PumpUntil([&] { return returned.load(); });
  worker.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, QStringLiteral("<b>data\\a.pak</b>"));
  EXPECT_EQ(seen.format, Qt::PlainText);  // shown as it is, never as markup
  EXPECT_EQ(seen.caption, QStringLiteral("Hashes mismatch!"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.parent, nullptr);
  EXPECT_TRUE(seen.callerWaited);
}

// A private bus: a session bus of our own, so the test neither needs nor
// disturbs the user's.
struct PrivateBus {
  QProcess daemon;
  QString address;
  PrivateBus() {
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    // Generous: a daemon too slow to start on a busy machine would skip the test.
    if (!daemon.waitForStarted(60000)) return;
    if (daemon.waitForReadyRead(60000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon.kill();
    daemon.waitForFinished(5000);
  }
};

TEST(DBusTaskbarTest, SendsWholePercentsAtMostTenTimesASecondAndFinalStatesAtOnce) {
  PrivateBus bus;
  if (bus.address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
  QDBusConnection sender = QDBusConnection::connectToBus(bus.address, QStringLiteral("sender"));
  QDBusConnection listener = QDBusConnection::connectToBus(bus.address, QStringLiteral("listener"));
  ASSERT_TRUE(sender.isConnected());
  ASSERT_TRUE(listener.isConnected());
  UpdateReceiver receiver;
  ASSERT_TRUE(listener.connect(QString(), QString(),
                               QStringLiteral("com.canonical.Unity.LauncherEntry"),
                               QStringLiteral("Update"), &receiver, SLOT(OnUpdate(QDBusMessage))));
  auto props = [](const QDBusMessage& m) { return qdbus_cast<QVariantMap>(m.arguments()[1]); };

  DBusTaskbar taskbar(sender, QStringLiteral("Quarnel"));
  taskbar.SetProgressState(TaskbarState::Normal);
  EXPECT_EQ(taskbar.SignalsSent(), 1);

  // A thousand chunks published at once: the first value goes out, the rest
  // are held, and the newest one follows when the interval is over.
  for (int64_t pos = 0; pos <= 500000; pos += 500) taskbar.SetProgressValue(pos, 1000000);
  EXPECT_EQ(taskbar.SignalsSent(), 2);
  PumpUntil([&] { return taskbar.SignalsSent() == 3; });
  ASSERT_EQ(taskbar.SignalsSent(), 3);
  EXPECT_DOUBLE_EQ(taskbar.LastSent().value(QStringLiteral("progress")).toDouble(), 0.5);

  // A download that publishes continuously for 1.5 s: the icon follows it
  // while it runs, never more often than every 100 ms (ProgressPacerTest
  // holds the exact rule), in whole percents.
  QElapsedTimer clock;
  clock.start();
  const int before = taskbar.SignalsSent();
  while (clock.elapsed() < 1500) {
    taskbar.SetProgressValue(500000 + clock.elapsed() * 300, 1000000);
    QCoreApplication::processEvents();
  }
  taskbar.SetProgressValue(1000000, 1000000);
  PumpUntil([&] { return taskbar.LastSent().value(QStringLiteral("progress")).toDouble() == 1.0; });
  const int values = taskbar.SignalsSent() - before;
  EXPECT_LE(values, clock.elapsed() / DBusTaskbar::kMinIntervalMs + 1);
  EXPECT_GE(values, 3);
  EXPECT_DOUBLE_EQ(taskbar.LastSent().value(QStringLiteral("progress")).toDouble(), 1.0);
  // The same percent again sends nothing; the final state goes out at once.
  const int settled = taskbar.SignalsSent();
  taskbar.SetProgressValue(1000000, 1000000);
  EXPECT_EQ(taskbar.SignalsSent(), settled);
  taskbar.SetProgressState(TaskbarState::NoProgress);
  EXPECT_EQ(taskbar.SignalsSent(), settled + 1);

  const int sent = taskbar.SignalsSent();
  PumpUntil([&] { return static_cast<int>(receiver.messages.size()) == sent; });
  ASSERT_EQ(static_cast<int>(receiver.messages.size()), sent);
  const QDBusMessage& first = receiver.messages.front();
  ASSERT_EQ(first.arguments().size(), 2);
  EXPECT_EQ(first.arguments()[0].toString(), QStringLiteral("application://Quarnel.desktop"));
  EXPECT_EQ(first.path(), QStringLiteral("/com/canonical/unity/launcherentry/quarnel"));
  EXPECT_EQ(props(first).value(QStringLiteral("progress-visible")).toBool(), true);
  for (const QDBusMessage& m : receiver.messages) {
    const QVariantMap p = props(m);
    if (!p.contains(QStringLiteral("progress"))) continue;
    const double hundredths = p.value(QStringLiteral("progress")).toDouble() * 100.0;
    EXPECT_NEAR(hundredths, std::round(hundredths), 1e-9);
  }
  EXPECT_EQ(props(receiver.messages.back()).value(QStringLiteral("progress-visible")).toBool(),
            false);
}

TEST(TLabelTest, CaptionReadsBackAtOnceAndRepaintsAreGathered) {
  QWidget window;
  window.resize(300, 50);
  TLabel label(&window, QStringLiteral("lblStatus"));
  label.setGeometry(0, 0, 300, 20);
  window.show();
  PumpUntil([&] { return label.isVisible(); });
  QCoreApplication::processEvents();

  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  label.installEventFilter(&counter);

  QElapsedTimer clock;
  clock.start();
  label.SetCaption(u"first");
  EXPECT_EQ(label.text(), QStringLiteral("first"));  // the first change shows at once
  for (int i = 0; i < 5000; ++i) {
    label.SetCaption(u"bytes " + TextCodec::Ascii(std::to_string(i)));
    EXPECT_EQ(label.Caption(), u"bytes " + TextCodec::Ascii(std::to_string(i)));
    QCoreApplication::processEvents();
  }
  PumpUntil([&] { return label.text() == QStringLiteral("bytes 4999"); });
  EXPECT_EQ(label.text(), QStringLiteral("bytes 4999"));
  // Far fewer repaints than captions: at most one per frame of the time the
  // captions took (the frame timer is a coarse one, up to 5% early), plus the
  // first caption and one for the window.
  const qint64 frames = clock.elapsed() * 20 / (TLabel::kFrameMs * 19);
  EXPECT_LE(counter.paints, frames + 2) << "in " << clock.elapsed() << " ms";
  EXPECT_GE(counter.paints, 1);

  label.SetVisible(false);
  EXPECT_FALSE(label.Visible());
  label.SetVisible(true);
  EXPECT_TRUE(label.Visible());
}

}  // namespace

#include "QtPlatformTest.moc"
