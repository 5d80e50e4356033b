// The news panel: a light HTML view over Panel1's rectangle, hidden until a
// page has loaded; links in it open in the user's browser.
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "platform/Resources.h"
#include "window/MainForm.h"
#include "window/WindowLinks.h"

namespace {

// The page comes from the string table when the operator put one there,
// else from the build setting; none by default.
QString NewsAddress() {
  const Text configured = LoadStr(WindowLinks::kNewsStringId);
  if (!configured.empty()) return QString::fromStdU16String(configured);
  return QString::fromUtf8(WindowLinks::kNews);
}

}  // namespace

void TMainForm::SetUpNewsPanel() {
  FNewsReady = false;
  delete FNewsBrowser.data();
  FNewsBrowser = new QTextBrowser(this);
  FNewsBrowser->setObjectName(QStringLiteral("NewsBrowser"));
  FNewsBrowser->setGeometry(Panel1->geometry());
  // Every link goes through NewsBeforeNavigate; the view never follows one itself.
  FNewsBrowser->setOpenLinks(false);
  FNewsBrowser->setOpenExternalLinks(false);
  connect(FNewsBrowser, &QTextBrowser::anchorClicked, this, &TMainForm::NewsBeforeNavigate);
  FNewsBrowser->hide();

  const QString address = NewsAddress();
  if (address.isEmpty()) return;
  const QUrl url(address);
  // Only local pages: the view reads files, not the network.
  if (!url.isLocalFile()) return;
  FNewsBrowser->setSource(url);
  if (!FNewsBrowser->document()->isEmpty()) NewsDocumentComplete();
}

void TMainForm::NewsDocumentComplete() {
  FNewsReady = true;
  FNewsBrowser->show();
  Panel1->lower();
  FNewsBrowser->raise();
  update();
}

void TMainForm::NewsBeforeNavigate(const QUrl& url) {
  // Before the first page every navigation proceeds; after it, links leave
  // the panel for the user's browser.
  if (!FNewsReady) {
    FNewsBrowser->setSource(url);
    return;
  }
  QDesktopServices::openUrl(url);
}
