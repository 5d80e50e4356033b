// The commands behind the window's buttons.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "platform/LaunchToken.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "session/Settings.h"
#include "window/MainForm.h"
#include "window/WindowLinks.h"

void TMainForm::CloseBtnClick() {
  // The window goes at once. A running session is cancelled: its transfer
  // stops at the next piece of data, leaving what it wrote as a dropped
  // connection would (under temporary names, never taken for a whole file),
  // and the launcher ends (exit code 0) as soon as it has stopped.
  if (FPair.Front() != nullptr) FPair.Front()->hide();
  if (FPair.Background() != nullptr) FPair.Background()->hide();
  TDownloaderThread* session = FPair.Front() != nullptr ? FPair.Front()->Downloader() : nullptr;
  if (session == nullptr || session->Finished()) {
    QCoreApplication::exit(0);
    return;
  }
  session->Cancel();
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, [poll, session] {
    if (!session->Finished()) return;
    poll->stop();
    QCoreApplication::exit(0);
  });
  poll->start(20);
}

void TMainForm::MinBtnClick() {
  if (FPair.Background() != nullptr) FPair.Background()->showMinimized();
}

void TMainForm::OpenLink(const char* address) {
  const QString target = QString::fromUtf8(address);
  if (target.isEmpty()) return;
  QDesktopServices::openUrl(QUrl(target));
}

void TMainForm::WebsiteBtnClick() { OpenLink(WindowLinks::kWebsite); }
void TMainForm::FbBtnClick() { OpenLink(WindowLinks::kFacebook); }
void TMainForm::DiscordBtnClick() { OpenLink(WindowLinks::kDiscord); }
void TMainForm::ForumBtnClick() { OpenLink(""); }
void TMainForm::CpBtnClick() { OpenLink(""); }
void TMainForm::LbBtnClick() { OpenLink(""); }

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  try {
    StartSession(false, true);
  } catch (const std::exception& e) {
    ShowMessage(TextCodec::FromUtf8Lossy(e.what()), u"Error", MsgIcon::Error);
  }
}

void TMainForm::StartBtnClick() {
  const Settings& settings = FPair.Shared().launcher.settings;
  const std::filesystem::path folder = LauncherFolder();
  // The game path comes from the settings: it must stay inside the launcher's folder.
  if (!settings.gamePath.empty() && IsConfinedPath(settings.gamePath)) {
    const std::filesystem::path game = folder / LocalPath(settings.gamePath);
    const Result<pid_t> started = StartProcess(game.string(), folder.string(),
                                               {{LaunchToken::kVariable, LaunchToken::Make()}});
    (void)started;  // a game that cannot be started is not reported
  }
  if (FPair.Background() != nullptr) FPair.Background()->close();
}
