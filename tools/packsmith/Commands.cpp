/*
 * Builds the command line with CLI11 and runs the chosen command in two steps. Parsing fills an
 * argument block that the command's lambdas share, and the command's callback then stores an
 * action in the context; RunPacksmith calls that action once parsing has succeeded and returns its
 * exit code. Actions check and load their inputs before they call the function that writes, so a
 * bad argument or unreadable input file leaves the target as it was. Failures go through Refuse to
 * the error stream with code 1, and results go to the output stream.
 */
#include "packsmith/Commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include "packsmith/Packsmith.h"
#include "packsmith/SkinPack.h"
#include "platform/FileIo.h"

namespace packsmith {

namespace {

using AddCommand = void (*)(CLI::App&, CommandContext&);
// RunPacksmith registers the commands in this order, which is also the order the help text lists
// them in.
constexpr AddCommand kCommands[] = {
    AddSetCommand,  AddShowCommand,           AddPutCommand,  AddStringsCommand,
    AddListCommand, AddAttachDefaultsCommand, AddPackCommand, AddTrustCommand,
};

// Prints why the command is refused or failed; returns its exit code.
int Refuse(CommandContext& ctx, const std::string& message) {
  ctx.err << "packsmith: " << message << '\n';
  return 1;
}
// Lets a failed Result's error be passed on directly, with the same prefix and exit code as a
// plain message.
int Refuse(CommandContext& ctx, const Error& error) { return Refuse(ctx, error.message); }

// The work is already done when this is entered, since result is an evaluated argument; only the
// reporting happens here. The success text is printed only if the result holds no error.
int Done(CommandContext& ctx, const Result<void>& result, const std::string& success) {
  if (!result) return Refuse(ctx, result.error());
  ctx.out << success << '\n';
  return 0;
}

// Command-line texts are UTF-8; anything else is refused rather than guessed.
Result<Text> ArgText(const std::string& arg, const char* what) {
  // The check comes first because the conversion below is lossy: it would accept bad bytes and
  // alter them. The what text names the argument, as in "the base URL is not valid UTF-8".
  if (!TextCodec::IsValidUtf8(arg)) return Fail(std::string("the ") + what + " is not valid UTF-8");
  return TextCodec::FromUtf8Lossy(arg);
}

// Tries the known names first, then a decimal number. "font" gives ResType::Font and "65535" gives
// 65535, while "65536" is over the limit and "12x" fails because only 2 of its 3 characters are
// used.
std::optional<uint32_t> ParseType(const std::string& s) {
  static const std::pair<const char*, uint32_t> kNames[] = {{"rcdata", ResType::RcData},
                                                            {"icon", ResType::Icon},
                                                            {"font", ResType::Font},
                                                            {"group-icon", ResType::GroupIcon},
                                                            {"string", ResType::String}};
  for (const auto& [name, type] : kNames) {
    if (s == name) return type;
  }
  try {
    size_t used = 0;
    // stoul throws when there are no digits or the value does not fit, and the catch turns both
    // into "no type". It also accepts a leading minus and wraps the value round, hence the
    // separate test for '-'.
    const unsigned long v = std::stoul(s, &used);
    if (used == s.size() && v <= 0xFFFF && !s.empty() && s[0] != '-')
      return static_cast<uint32_t>(v);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A command that reads one launcher and prints what read gives.
using ReadLauncher = Result<std::string> (*)(const std::string& launcher);
// Shared by commands that take just a launcher and print a text. Because read is a plain function
// pointer, the lambdas passed for it can't capture anything.
void AddReadCommand(CLI::App& app, CommandContext& ctx, const char* name, const char* description,
                    ReadLauncher read) {
  auto* cmd = app.add_subcommand(name, description);
  // On the heap because CLI11 keeps a reference to the string and fills it during parsing, after
  // this function has returned. The copies of the pointer in the lambdas keep it alive until the
  // action runs.
  auto launcher = std::make_shared<std::string>();
  cmd->add_option("LAUNCHER", *launcher, "The launcher executable to read")->required();
  cmd->callback([&ctx, launcher, read] {
    ctx.action = [&ctx, launcher, read] {
      // The whole text is built before anything is printed, so a failed read leaves no partial
      // output.
      const Result<std::string> text = read(*launcher);
      if (!text) return Refuse(ctx, text.error());
      ctx.out << *text;
      return 0;
    };
  });
}

// Reads and parses a string-table source; errors in it name the file.
Result<StringTable> ReadStringTable(const std::string& file) {
  const Result<std::string> source = ReadWholeFile(file);
  if (!source) return source.error();
  Result<StringTable> table = ParseStringTable(*source);
  // Only parse errors need the file name added; ReadWholeFile already puts the path in its own
  // messages.
  if (!table) return Fail(file + ": " + table.message());
  return table;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  // Binary mode keeps the bytes exact; text mode on Windows would change line ends, which would
  // damage fonts, icons and packs.
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another library call can overwrite it.
  if (!in) return Fail("cannot open " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  // An empty file sets the fail bit on ss, not on in, so it yields an empty string rather than an
  // error.
  ss << in.rdbuf();
  if (in.bad()) return Fail("cannot read " + path);
  return ss.str();
}

void AddSetCommand(CLI::App& app, CommandContext& ctx) {
  auto* cmd = app.add_subcommand("set", "Write the settings resource into a launcher");
  struct Args {
    std::string launcher, baseUrl, gamePath, shortcutName, skipShortcut, backup, reserved;
    std::vector<std::string> mirrors;
    bool force = false;
  };
  // Shared for the same reason as in AddReadCommand: the options refer to these members, and the
  // action reads them after this function has returned.
  auto args = std::make_shared<Args>();
  cmd->add_option("LAUNCHER", args->launcher, "The launcher executable to change")->required();
  cmd->add_option("--base-url", args->baseUrl,
                  "Address of the update server's folder; must end with \"/\"")
      ->required();
  cmd->add_option("--game-path", args->gamePath,
                  "Game executable relative to the launcher's folder, backslash-separated "
                  "(data.dat goes in its folder)")
      ->required();
  cmd->add_option("--shortcut-name", args->shortcutName,
                  "Name of the desktop shortcut; empty for none")
      ->required();
  // Kept as text, not as a number: the check limits it to "0" or "1", and it is then converted
  // like the other fields.
  cmd->add_option("--skip-shortcut", args->skipShortcut,
                  "1: do not place the desktop shortcut; 0: place it at every start")
      ->required()
      ->check(CLI::IsMember({"0", "1"}));
  cmd->add_option("--backup", args->backup,
                  "1: reset the folder \"backup\" when a full check is due; 0: leave it")
      ->required()
      ->check(CLI::IsMember({"0", "1"}));
  cmd->add_option("--reserved", args->reserved,
                  "Kept in the resource; the launcher does not use it");
  cmd->add_option("--mirror", args->mirrors,
                  "Another server with the same release, tried in order after the base URL "
                  "fails; repeatable, each ending with \"/\" (a set without it removes them)");
  cmd->add_flag("--force", args->force, "Rewrite a read-only launcher too (it keeps its mode)");
  cmd->callback([&ctx, args] {
    ctx.action = [&ctx, args] {
      SettingsFields f;
      // Pairs each target field with its source argument and the name used in an error message, so
      // one loop converts them all. A new text field needs its own row here, or it stays empty.
      const std::pair<Text*, std::pair<const std::string*, const char*>> fields[] = {
          {&f.reserved, {&args->reserved, "reserved text"}},
          {&f.baseUrl, {&args->baseUrl, "base URL"}},
          {&f.shortcutName, {&args->shortcutName, "shortcut name"}},
          {&f.skipShortcut, {&args->skipShortcut, "skip-shortcut flag"}},
          {&f.backup, {&args->backup, "backup flag"}},
          {&f.gamePath, {&args->gamePath, "game path"}}};
      for (const auto& [field, source] : fields) {
        Result<Text> text = ArgText(*source.first, source.second);
        // Stops at the first bad field, before SetSettings is called, so the launcher is never
        // written with only some of the fields converted.
        if (!text) return Refuse(ctx, text.error());
        *field = std::move(*text);
      }
      return Done(ctx, SetSettings(args->launcher, f, args->force, args->mirrors),
                  "settings written to " + args->launcher);
    };
  });
}

void AddShowCommand(CLI::App& app, CommandContext& ctx) {
  AddReadCommand(app, ctx, "show",
                 "Print the six settings fields of a launcher, its mirrors and the keys it trusts",
                 [](const std::string& launcher) -> Result<std::string> {
                   // The settings must be readable for anything to be shown; mirrors and keys are
                   // added only after that.
                   const Result<SettingsFields> fields = ReadSettings(launcher);
                   if (!fields) return fields.error();
                   const ResourceArchive archive = ResourceArchive::Read(launcher);
                   return FormatSettings(*fields) + FormatMirrors(archive) +
                          FormatTrustedKeys(archive);
                 });
}

void AddPutCommand(CLI::App& app, CommandContext& ctx) {
  auto* cmd = app.add_subcommand(
      "put", "Add or replace one resource of a launcher (font, icon, image pack, ...)");
  struct Args {
    std::string launcher, file, type = "rcdata", name;
    uint32_t id = 0;
    bool force = false;
  };
  auto args = std::make_shared<Args>();
  cmd->add_option("LAUNCHER", args->launcher, "The launcher executable to change")->required();
  cmd->add_option("FILE", args->file, "File whose bytes become the resource")->required();
  cmd->add_option("--type", args->type,
                  "rcdata (default), icon, group-icon, font or a number up to 65535");
  // The option pointers are kept because the action needs to know whether an option was given. The
  // value alone can't tell: args->id is 0 both for "--id 0" and for no --id.
  auto* id = cmd->add_option("--id", args->id, "Integer id (the image pack is rcdata id 1)");
  auto* name = cmd->add_option("--name", args->name,
                               "Name, compared without regard to case (fonts: the name that "
                               "the string table's font entry gives)");
  // Giving both is a parse error, so the action only has to deal with neither or one of them.
  id->excludes(name);
  cmd->add_flag("--force", args->force, "Rewrite a read-only launcher too (it keeps its mode)");
  cmd->callback([&ctx, args, id, name] {
    ctx.action = [&ctx, args, id, name] {
      const auto type = ParseType(args->type);
      if (!type) return Refuse(ctx, "unknown resource type \"" + args->type + "\"");
      if (id->count() == 0 && name->count() == 0) return Refuse(ctx, "give --id or --name");
      // Starts as a key by id and is replaced below when --name was given; without --name, the
      // check above ensures that --id was.
      ResourceKey key = ResourceKey::Id(*type, args->id);
      if (name->count() > 0) {
        Result<Text> text = ArgText(args->name, "resource name");
        if (!text) return Refuse(ctx, text.error());
        // An empty name must not get through: the image pack test below takes an empty key.name to
        // mean that the resource is addressed by id.
        if (text->empty()) return Refuse(ctx, "the resource name is empty");
        key = ResourceKey::Named(*type, std::move(*text));
      }
      Result<std::string> bytes = ReadWholeFile(args->file);
      if (!bytes) return Refuse(ctx, bytes.error());
      // A damaged skin would end the launcher at its start: check it here.
      if (key.type == ResType::RcData && key.name.empty() && key.id == kImagePackId) {
        // Runs only for rcdata under the image pack's id; other resources are stored without a
        // content check. The message continues the sentence begun with the file name, so its
        // wording has to fit after "is".
        if (const Result<void> intact = CheckImagePack(*bytes); !intact) {
          return Refuse(ctx, args->file + " is " + intact.message());
        }
      }
      return Done(ctx, PutResource(args->launcher, key, std::move(*bytes), args->force),
                  "resource " + key.Describe() + " written to " + args->launcher);
    };
  });
}

void AddStringsCommand(CLI::App& app, CommandContext& ctx) {
  auto* cmd = app.add_subcommand("strings", "Replace the string table of a launcher");
  struct Args {
    std::string launcher, file;
    bool force = false;
  };
  auto args = std::make_shared<Args>();
  cmd->add_option("LAUNCHER", args->launcher, "The launcher executable to change")->required();
  cmd->add_option("FILE", args->file,
                  "String-table source: lines of <id> \"<text>\" (see resources/strings.txt)")
      ->required();
  cmd->add_flag("--force", args->force, "Rewrite a read-only launcher too (it keeps its mode)");
  cmd->callback([&ctx, args] {
    ctx.action = [&ctx, args] {
      // The source is read and parsed completely first, so a syntax error in it is reported before
      // the launcher's table is replaced.
      const Result<StringTable> table = ReadStringTable(args->file);
      if (!table) return Refuse(ctx, table.error());
      return Done(ctx, PutStrings(args->launcher, *table, std::nullopt, args->force),
                  "string table written to " + args->launcher);
    };
  });
}

void AddListCommand(CLI::App& app, CommandContext& ctx) {
  AddReadCommand(app, ctx, "list", "List the resources of a launcher",
                 [](const std::string& launcher) { return ListResources(launcher); });
}

void AddAttachDefaultsCommand(CLI::App& app, CommandContext& ctx) {
  auto* cmd = app.add_subcommand(
      "attach-defaults", "Attach the default string table, font and icon (used by the build)");
  struct Args {
    std::string launcher, strings, font, icon;
  };
  auto args = std::make_shared<Args>();
  cmd->add_option("LAUNCHER", args->launcher, "The launcher executable to change")->required();
  cmd->add_option("--strings", args->strings, "String-table source")->required();
  cmd->add_option("--font", args->font,
                  "Font file, stored under the name the first language's font entry gives")
      ->required();
  cmd->add_option("--icon", args->icon, "PNG icon")->required();
  cmd->callback([&ctx, args] {
    ctx.action = [&ctx, args] {
      // All three inputs are loaded before AttachDefaults is called, so a missing font or icon
      // can't leave a launcher with only the strings attached. The first failure, in the order
      // strings, font, icon, is the one reported.
      const Result<StringTable> table = ReadStringTable(args->strings);
      if (!table) return Refuse(ctx, table.error());
      Result<std::string> font = ReadWholeFile(args->font);
      if (!font) return Refuse(ctx, font.error());
      Result<std::string> icon = ReadWholeFile(args->icon);
      if (!icon) return Refuse(ctx, icon.error());
      // Font and icon are moved because they can be large and are not used again; this is why
      // their Results are not const.
      return Done(ctx, AttachDefaults(args->launcher, *table, std::move(*font), std::move(*icon)),
                  "default resources attached to " + args->launcher);
    };
  });
}

void AddPackCommand(CLI::App& app, CommandContext& ctx) {
  auto* cmd = app.add_subcommand(
      "pack", "Build an image pack (the launcher's skin) from a folder of PNG files named by id");
  struct Args {
    std::string dir, out;
  };
  auto args = std::make_shared<Args>();
  cmd->add_option("DIR", args->dir, "Folder of <id>.png files (-1.png is the window background)")
      ->required();
  cmd->add_option("OUT", args->out,
                  "The image pack to write; place it with: put LAUNCHER OUT --id 1")
      ->required();
  cmd->callback([&ctx, args] {
    ctx.action = [&ctx, args] {
      const Result<FolderPack> pack = PackFolder(args->dir);
      if (!pack) return Refuse(ctx, pack.error());
      const std::vector<uint8_t>& bytes = pack->bytes;
      // The view only reinterprets the pack's bytes as characters and copies nothing, so pack has
      // to outlive this call.
      const Result<void> written = FileIo::ReplaceFile(
          args->out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!written) return Refuse(ctx, written.error());
      // Missing images only cause a warning: the pack is already written, and the exit code stays
      // 0. The ids go on one line, each after a space.
      if (const auto missing = MissingSkinImages(pack->ids); !missing.empty()) {
        ctx.err << "packsmith: warning: the launcher window also asks for images";
        for (int32_t id : missing) ctx.err << ' ' << id;
        ctx.err << '\n';
      }
      ctx.out << pack->ids.size() << " images packed into " << args->out << '\n';
      return 0;
    };
  });
}

void AddTrustCommand(CLI::App& app, CommandContext& ctx) {
  auto* cmd = app.add_subcommand(
      "trust",
      "Make a launcher accept only releases signed by these keys (made with publish --keygen)");
  struct Args {
    std::string launcher;
    std::vector<std::string> keys;
    bool clear = false;
  };
  auto args = std::make_shared<Args>();
  cmd->add_option("LAUNCHER", args->launcher, "The launcher executable to change")->required();
  cmd->add_option("PUBKEY", args->keys,
                  "Public key files (PEM, KEYFILE.pub); added to the keys it trusts already");
  cmd->add_flag(
      "--clear", args->clear,
      "Forget the keys it trusted before; without PUBKEY it takes unsigned releases again");
  cmd->callback([&ctx, args] {
    ctx.action = [&ctx, args] {
      // --clear alone is valid and passes an empty key list, which leaves no trusted keys. Key
      // files alone add to the present keys, and both together replace them.
      if (args->keys.empty() && !args->clear) return Refuse(ctx, "give PUBKEY files or --clear");
      // Every file is read and parsed before TrustKeys runs, so if the third of three files is
      // bad, the first two are not added either.
      std::vector<Signing::PublicKey> keys;
      for (const std::string& file : args->keys) {
        const Result<std::string> pem = ReadWholeFile(file);
        if (!pem) return Refuse(ctx, pem.error());
        const Result<Signing::PublicKey> key = Signing::PublicKeyFromPem(*pem);
        if (!key) return Refuse(ctx, file + ": " + key.message());
        keys.push_back(*key);
      }
      if (const Result<void> trusted = TrustKeys(args->launcher, keys, args->clear); !trusted) {
        return Refuse(ctx, trusted.error());
      }
      // Read back from the launcher instead of printed from keys, so the list shows what it now
      // holds, including keys it trusted before.
      const std::string listed = FormatTrustedKeys(ResourceArchive::Read(args->launcher));
      ctx.out << (listed.empty()
                      ? "no trusted keys: " + args->launcher + " takes unsigned releases\n"
                      : listed);
      return 0;
    };
  });
}

int RunPacksmith(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"packsmith: writes the settings and the other resources of a built launcher"};
  app.name("packsmith");
  // Options are "--name" on every system: on Windows CLI11 would also take
  // "/name" as an option, and so an absolute path given as LAUNCHER.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  // Declared before the commands are added because their lambdas hold a reference to it; it has to
  // live until the action has returned.
  CommandContext ctx{out, err, {}};
  for (AddCommand add : kCommands) add(app, ctx);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives here, since CLI11 throws it as a ParseError. exit prints the
    // help to out and returns 0 for it; for real errors it writes to err and returns CLI11's own
    // code.
    return app.exit(e, out, err);
  }
  // Runs outside the try block, after parsing is complete. The empty check guards against calling
  // an unset function, which would throw.
  return ctx.action ? ctx.action() : 1;
}

}  // namespace packsmith
