// MessageBoxW boxes. The tests run under wine without a display, where no box
// can be made: the text must then reach stderr, whole, instead of being lost.
// (A shown box is not tested here: it needs a desktop.)
#include <gtest/gtest.h>

#include <string>

#include "platform/win/SystemMessageBox.h"

namespace {

TEST(SystemMessageBox, WithoutADesktopTheTextGoesToStderr) {
  testing::internal::CaptureStderr();
  SystemMessagePresenter().Show(u"Error in XML file!\n\u0645\u0644\u0641 line 3", u"Quarnel \u00e9",
                                MsgIcon::Error);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Quarnel \u00e9: Error in XML file!\n  \u0645\u0644\u0641 line 3\n");
}

}  // namespace
