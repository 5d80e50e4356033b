// Renders review pictures of a skin pack offscreen: the skinned controls in
// every state, and the window's controls laid out over the background.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/SkinImages.h"
#include "skin/TPngPack.h"
#include "skin/qt/QtSkin.h"
#include "skin/qt/TALProgressBar.h"
#include "skin/qt/TImgBtn.h"

namespace {

// A surface that paints one picture (the skin's background) under its children.
class Backdrop : public QWidget {
 public:
  Backdrop(const QImage& picture, QColor fill) : picture_(picture), fill_(fill) {}

 protected:
  // The fill goes down first, so it shows wherever the picture is transparent or does not reach.
  // The picture is drawn unscaled from the top left corner.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    p.drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
  QColor fill_;
};

QImage Get(const TPngPack& pack, int32_t id) {
  QImage image;
  QtSkin::GetImage(pack, id, image);
  return image;
}

// The order matters: ControlsSheet casts its column numbers 0 to 3 to this type and takes the
// captions from an array in the same order.
enum class Shown { Normal, Hover, Pressed, Disabled };

// Builds a button and puts it into the wanted state. The button is created under the parent, so
// callers can ignore the returned pointer.
TImgBtn* Button(QWidget* parent, const TPngPack& pack, int32_t dis, int32_t normal, int32_t hover,
                QPoint at, Shown shown) {
  auto* btn = new TImgBtn(parent);
  // The control's size comes first: the picture setters cut strips by it.
  btn->SetAutoSize(true);
  btn->SetPicture(Get(pack, normal));
  btn->SetDisPict(Get(pack, dis));
  btn->SetUpPict(Get(pack, normal));
  // The callers supply no picture of their own for the pressed state, so the normal one serves for
  // it too.
  btn->SetDownPict(Get(pack, normal));
  btn->SetOverPict(Get(pack, hover));
  // The first SetPicture gave the control its size; this one makes it show the up picture as the
  // setter has stored it.
  btn->SetPicture(btn->UpPict());
  btn->move(at);
  // States are entered through the control's own handlers, so the sheet shows how the control
  // itself reacts. This comes last, when all the pictures are in place.
  switch (shown) {
    case Shown::Normal:
      break;
    case Shown::Hover:
      btn->OnMouseEnter();
      break;
    case Shown::Pressed:
      btn->MouseDown(Qt::LeftButton);
      break;
    case Shown::Disabled:
      btn->SetEnabled(false);
      break;
  }
  return btn;
}

TALProgressBar* Bar(QWidget* parent, const TPngPack& pack, const SkinImages::BarImages& ids,
                    QPoint at, int64_t position) {
  auto* bar = new TALProgressBar(parent);
  bar->move(at);
  bar->SetBackground(Get(pack, ids.background));
  bar->SetBar(Get(pack, ids.bar));
  bar->SetPeak(Get(pack, ids.peak));
  bar->SetDecoration(Get(pack, ids.decoration));
  // With a maximum of 100, the position reads as a percentage.
  bar->SetMax(100);
  bar->SetPosition(position);
  return bar;
}

QLabel* Label(QWidget* parent, const QString& family, const QString& text, QRect box,
              QColor colour) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(box);
  QFont font(family);
  // A size in pixels keeps the text in its fixed box whatever the screen's DPI.
  font.setPixelSize(13);
  font.setBold(true);
  label->setFont(font);
  // The colour's name has the form #rrggbb, so the caption grey 0xaa, 0xa3, 0x9c becomes
  // "#aaa39c". The transparent background lets the backdrop show behind the text.
  label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name()));
  return label;
}

// Every button in each state and the bars at 0 %, 37 % and 100 %.
QImage ControlsSheet(const TPngPack& pack, const QString& family) {
  using namespace SkinImages;
  QImage surface(1000, 500, QImage::Format_ARGB32);
  {
    // The inner block ends the painter before the surface is handed to the backdrop.
    QPainter p(&surface);
    QLinearGradient deck(0, 0, 0, surface.height());
    deck.setColorAt(0, QColor(0x24, 0x1d, 0x17));
    deck.setColorAt(1, QColor(0x15, 0x11, 0x0d));
    p.fillRect(surface.rect(), deck);
  }
  // The root lives on the stack and is never shown. The controls are created under it and go when
  // it does, at the end of the function.
  Backdrop root(surface, Qt::black);
  root.resize(surface.size());
  const QColor caption(0xaa, 0xa3, 0x9c);
  const char* states[] = {"normal", "hover", "pressed", "disabled"};
  for (int s = 0; s < 4; ++s) {
    // The columns start at 110, 330, 550 and 770. The last caption, 180 wide, ends at 950, inside
    // the surface's 1000.
    const int x = 110 + s * 220;
    Label(&root, family, states[s], QRect(x, 8, 180, 18), caption);
    const Shown shown = static_cast<Shown>(s);
    for (int lang = 0; lang < 2; ++lang) {
      // The second language's picture ids are reached with a base of 100. Its rows lie 100 pixels
      // lower as well: the start button at 134 instead of 34, the full check at 184 instead of 84.
      const int base = lang * 100;
      Button(&root, pack, StartDisabled(base), StartNormal(base), StartHover(base),
             QPoint(x, 34 + lang * 100), shown);
      Button(&root, pack, FullCheckDisabled(base), FullCheckNormal(base), FullCheckHover(base),
             QPoint(x + 46, 84 + lang * 100), shown);
    }
    // These buttons have no disabled picture in their id sets, so the normal one is passed in its
    // place.
    Button(&root, pack, kClose.normal, kClose.normal, kClose.hover, QPoint(x, 236), shown);
    Button(&root, pack, kMinimise.normal, kMinimise.normal, kMinimise.hover, QPoint(x + 20, 236),
           shown);
    Button(&root, pack, kWebsite.normal, kWebsite.normal, kWebsite.hover, QPoint(x + 44, 228),
           shown);
    Button(&root, pack, kFacebook.normal, kFacebook.normal, kFacebook.hover, QPoint(x + 78, 228),
           shown);
    Button(&root, pack, kDiscord.normal, kDiscord.normal, kDiscord.hover, QPoint(x + 112, 227),
           shown);
    // A flag is a single picture, used for every state.
    Button(&root, pack, kEnglishFlag, kEnglishFlag, kEnglishFlag, QPoint(x + 148, 228), shown);
    Button(&root, pack, kSecondLanguageFlag, kSecondLanguageFlag, kSecondLanguageFlag,
           QPoint(x + 148, 244), shown);
    Button(&root, pack, kForum.normal, kForum.normal, kForum.hover, QPoint(x, 268), shown);
    Button(&root, pack, kControlPanel.normal, kControlPanel.normal, kControlPanel.hover,
           QPoint(x, 294), shown);
  }
  Label(&root, family, "English", QRect(12, 44, 110, 18), caption);
  Label(&root, family, "Arabic", QRect(12, 144, 110, 18), caption);
  Label(&root, family, "small", QRect(12, 236, 110, 18), caption);
  Label(&root, family, "links", QRect(12, 280, 110, 18), caption);
  const int64_t positions[] = {0, 37, 100};
  for (int i = 0; i < 3; ++i) {
    // The rows start at 338, 380 and 422. The caption sits 6 pixels lower than the total bar
    // beside it, and the file bar, at x 490, 4 pixels lower.
    Label(&root, family, QString("%1 %").arg(positions[i]), QRect(12, 338 + i * 42 + 6, 90, 18),
          caption);
    Bar(&root, pack, kTotalProgress, QPoint(110, 338 + i * 42), positions[i]);
    Bar(&root, pack, kFileProgress, QPoint(110 + 380, 338 + i * 42 + 4), positions[i]);
  }
  // A widget that is never shown has not had its style and font settled by being shown, so this is
  // asked for before the picture is taken.
  root.ensurePolished();
  return root.grab().toImage();
}

// The foreground's controls at their places over the background, on a
// desktop-like surface so the soft edge shows: what the player sees mid-update.
QImage WindowPreview(const TPngPack& pack, const QString& family) {
  using namespace SkinImages;
  QImage desktop(860, 660, QImage::Format_ARGB32);
  {
    QPainter p(&desktop);
    QLinearGradient g(0, 0, 860, 660);
    g.setColorAt(0, QColor(0x2f, 0x5d, 0x8a));
    g.setColorAt(1, QColor(0x6c, 0x8f, 0x6a));
    p.fillRect(desktop.rect(), g);
    // The background is blended onto the gradient, 30 pixels in from the corner. The offset used
    // for the controls below must stay equal to this one.
    p.drawImage(30, 30, Get(pack, kBackground));
  }
  Backdrop root(desktop, Qt::black);
  root.resize(desktop.size());
  // Control places are given relative to the background's corner, so the total bar at (163, 429)
  // lands at (193, 459) on the desktop.
  const QPoint o(30, 30);
  Bar(&root, pack, kTotalProgress, o + QPoint(163, 429), 37);
  Button(&root, pack, kClose.normal, kClose.normal, kClose.hover, o + QPoint(676, 340),
         Shown::Normal);
  Button(&root, pack, kMinimise.normal, kMinimise.normal, kMinimise.hover, o + QPoint(652, 358),
         Shown::Normal);
  // Shown hovered, so that the preview also has one highlighted link beside the normal ones.
  Button(&root, pack, kWebsite.normal, kWebsite.normal, kWebsite.hover, o + QPoint(705, 311),
         Shown::Hover);
  Button(&root, pack, kFacebook.normal, kFacebook.normal, kFacebook.hover, o + QPoint(705, 343),
         Shown::Normal);
  Button(&root, pack, kDiscord.normal, kDiscord.normal, kDiscord.hover, o + QPoint(704, 374),
         Shown::Normal);
  Button(&root, pack, kEnglishFlag, kEnglishFlag, kEnglishFlag, o + QPoint(773, 8), Shown::Normal);
  Button(&root, pack, kSecondLanguageFlag, kSecondLanguageFlag, kSecondLanguageFlag,
         o + QPoint(773, 26), Shown::Normal);
  // Both action buttons are disabled, to go with a bar that stands at 37 of 100.
  Button(&root, pack, StartDisabled(0), StartNormal(0), StartHover(0), o + QPoint(525, 423),
         Shown::Disabled);
  Button(&root, pack, FullCheckDisabled(0), FullCheckNormal(0), FullCheckHover(0),
         o + QPoint(571, 479), Shown::Disabled);
  Label(&root, family, "12.4 MB / 80.2 MB", QRect(o + QPoint(180, 412), QSize(203, 18)),
        QColor(170, 163, 156));
  Label(&root, family, "Downloading data/maps/harbour.map",
        QRect(o + QPoint(180, 457), QSize(345, 18)), QColor(170, 163, 156));
  Label(&root, family, "1.84 MB/s", QRect(o + QPoint(206, 387), QSize(188, 19)),
        QColor(155, 145, 137));
  return root.grab().toImage();
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the application object, which reads the variable as it starts; a platform
  // chosen by the user is respected.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CLI::App cli("Renders review pictures of a skin pack");
  std::string packFile, controls, window;
  std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  cli.add_option("pack", packFile, "The image pack")->required()->check(CLI::ExistingFile);
  cli.add_option("--controls", controls, "PNG of every control in each state");
  cli.add_option("--window", window, "PNG of the window's controls over the background");
  cli.add_option("--font", font, "Font for the labels");
  CLI11_PARSE(cli, argc, argv);

  std::ifstream in(packFile, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a vector.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  TPngPack pack;
  pack.LoadBytes(bytes);
  // A font file that cannot be loaded gives an empty family list. That is no error here: the
  // labels then ask for a family by name.
  const QStringList families = QFontDatabase::applicationFontFamilies(
      QFontDatabase::addApplicationFont(QString::fromStdString(font)));
  const QString family = families.isEmpty() ? QString("DejaVu Sans") : families.first();
  // Each picture is rendered only when its option was given; with neither, the pack is loaded and
  // nothing is written.
  if (!controls.empty() &&
      !ControlsSheet(pack, family).save(QString::fromStdString(controls), "PNG")) {
    std::fprintf(stderr, "skin-preview: cannot write %s\n", controls.c_str());
    return 1;
  }
  if (!window.empty() && !WindowPreview(pack, family).save(QString::fromStdString(window), "PNG")) {
    std::fprintf(stderr, "skin-preview: cannot write %s\n", window.c_str());
    return 1;
  }
  return 0;
}
