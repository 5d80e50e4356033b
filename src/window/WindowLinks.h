#pragma once
// Fixed addresses built into the launcher (build settings with defaults).
#ifndef LAUNCHER_WEBSITE_URL
#define LAUNCHER_WEBSITE_URL "https://quarnel.example/"
#endif
#ifndef LAUNCHER_FACEBOOK_URL
#define LAUNCHER_FACEBOOK_URL "https://www.facebook.com/quarnel.example"
#endif
#ifndef LAUNCHER_DISCORD_URL
#define LAUNCHER_DISCORD_URL "https://discord.gg/quarnel-example"
#endif
// The news panel's page; empty: no page, the panel stays hidden.
#ifndef LAUNCHER_NEWS_URL
#define LAUNCHER_NEWS_URL ""
#endif

namespace WindowLinks {
inline constexpr const char* kWebsite = LAUNCHER_WEBSITE_URL;
inline constexpr const char* kFacebook = LAUNCHER_FACEBOOK_URL;
inline constexpr const char* kDiscord = LAUNCHER_DISCORD_URL;
inline constexpr const char* kNews = LAUNCHER_NEWS_URL;
// String-table entry that, when present, names the news page instead.
inline constexpr uint32_t kNewsStringId = 90;
}  // namespace WindowLinks
