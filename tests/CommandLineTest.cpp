/*
 * Runs CommandLine::parse over a table of argument lists, checking the action, the exit code and
 * the message, and for actions that run, the arguments and the status options. A second test
 * checks that request(cwd) turns a parsed line into an InstanceRequest whose directories are
 * absolute and normalised. It also checks that each request survives a round trip through JSON,
 * and that help, version, error and a bare run produce no request.
 */
#include "platform/instance/CommandLine.h"

#include "support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// Fields are positional and defaulted, so a brace list can stop early. The order is argv, action,
// arguments, json, reason, format, follow; a format case passes {} for reason to reach format.
struct Case {
    QStringList argv;
    Action action;
    // The URL or the directories, as given.
    QStringList arguments = {};
    bool json = false;
    // For errors: the reason, on the first line of the message.
    QString reason = {};
    QString format = {};
    bool follow = false;
};

// gtest calls this to show a failing parameter as its argv joined with spaces.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.argv.join(QLatin1Char(' ')).toStdString();
}

class CommandLineTest : public ::testing::TestWithParam<Case> {};

const QString url = QStringLiteral("trelling://openClient/api");

} // namespace

TEST_P(CommandLineTest, Parses) {
    const Case& c = GetParam();
    const CommandLine line = CommandLine::parse(c.argv);
    EXPECT_EQ(line.action(), c.action);
    // Errors exit with 2 and the message "trelling: <reason>", a blank line, then the usage. Help
    // exits with 0 and the bare usage. Version must be "Trelling X.Y.Z" and a newline. Every other
    // action exits with 0 and an empty message.
    switch (c.action) {
    case Action::error:
        EXPECT_EQ(line.exitCode(), 2);
        EXPECT_EQ(line.message(), QStringLiteral("trelling: %1\n\n").arg(c.reason) + CommandLine::usage());
        break;
    case Action::help:
        EXPECT_EQ(line.exitCode(), 0);
        EXPECT_EQ(line.message(), CommandLine::usage());
        break;
    case Action::version:
        EXPECT_EQ(line.exitCode(), 0);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Trelling \\d+\\.\\d+\\.\\d+\\n$"))
                        .match(line.message())
                        .hasMatch())
            << line.message().toStdString();
        break;
    default:
        EXPECT_EQ(line.exitCode(), 0);
        EXPECT_EQ(line.arguments(), c.arguments);
        EXPECT_EQ(line.json(), c.json);
        EXPECT_EQ(line.format(), c.format);
        EXPECT_EQ(line.follow(), c.follow);
        EXPECT_TRUE(line.message().isEmpty());
    }
}

// Options may come in any order, and "--" ends them, so "--odd" is taken as a directory. A URL is
// kept exactly as given whatever its scheme's case, but after --add it is a directory. "/tmp/.."
// normalises to the root and is refused. --help wins over --status but not over an unknown option.
// A bare word without --add is unexpected.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        Case{{}, Action::run}, Case{{url}, Action::url, {url}},
        // As the desktop passes it, and as a user might type it: both kept as given.
        Case{{QStringLiteral("trelling://openClient/my%20repo")},
             Action::url,
             {QStringLiteral("trelling://openClient/my%20repo")}},
        Case{{QStringLiteral("trelling://openClient/my repo")},
             Action::url,
             {QStringLiteral("trelling://openClient/my repo")}},
        Case{{QStringLiteral("TRELLING://openClient/api")},
             Action::url,
             {QStringLiteral("TRELLING://openClient/api")}},
        Case{{QStringLiteral("--"), url}, Action::url, {url}},
        Case{{QStringLiteral("--add"), QStringLiteral("src/api"), QStringLiteral("/srv/web")},
             Action::add,
             {QStringLiteral("src/api"), QStringLiteral("/srv/web")}},
        Case{{QStringLiteral("api"), QStringLiteral("--add")}, Action::add, {QStringLiteral("api")}},
        Case{{QStringLiteral("--add"), QStringLiteral("--"), QStringLiteral("--odd")},
             Action::add,
             {QStringLiteral("--odd")}},
        Case{{QStringLiteral("--add"), url}, Action::add, {url}},
        Case{{QStringLiteral("--remove"), QStringLiteral("api"), QStringLiteral("api (work)")},
             Action::remove,
             {QStringLiteral("api"), QStringLiteral("api (work)")}},
        Case{{QStringLiteral("--remove")},
             Action::error,
             {},
             false,
             QStringLiteral("--remove needs at least one name")},
        Case{{QStringLiteral("--status")}, Action::status},
        Case{{QStringLiteral("--status"), QStringLiteral("--json")}, Action::status, {}, true},
        Case{{QStringLiteral("--json"), QStringLiteral("--status")}, Action::status, {}, true},
        Case{{QStringLiteral("--status"), QStringLiteral("--format=waybar")},
             Action::status,
             {},
             false,
             {},
             "waybar"},
        Case{{QStringLiteral("--follow"), QStringLiteral("--format=line"), QStringLiteral("--status")},
             Action::status,
             {},
             false,
             {},
             "line",
             true},
        Case{{QStringLiteral("--status"), QStringLiteral("--format=json")},
             Action::error,
             {},
             false,
             "unknown format 'json' (waybar or line)"},
        Case{{QStringLiteral("--format=line")}, Action::error, {}, false, "--format goes with --status"},
        Case{{QStringLiteral("--status"), QStringLiteral("--json"), QStringLiteral("--format=line")},
             Action::error,
             {},
             false,
             "give one of --json and --format"},
        Case{{QStringLiteral("--status"), QStringLiteral("--follow")},
             Action::error,
             {},
             false,
             "--follow goes with --status --format"},
        Case{{QStringLiteral("--popup-menu")}, Action::popupMenu},
        Case{{QStringLiteral("--help")}, Action::help}, Case{{QStringLiteral("-h")}, Action::help},
        Case{{QStringLiteral("--status"), QStringLiteral("--help")}, Action::help},
        Case{{QStringLiteral("--version")}, Action::version},
        Case{{QStringLiteral("--frobnicate")},
             Action::error,
             {},
             false,
             QStringLiteral("unknown option '--frobnicate'")},
        Case{{QStringLiteral("--help"), QStringLiteral("-x")},
             Action::error,
             {},
             false,
             QStringLiteral("unknown option '-x'")},
        Case{{QStringLiteral("--add")},
             Action::error,
             {},
             false,
             QStringLiteral("--add needs at least one directory")},
        Case{{QStringLiteral("--add"), QStringLiteral("api"), QString()},
             Action::error,
             {},
             false,
             QStringLiteral("--add: an empty directory name")},
        Case{{QStringLiteral("--add"), QStringLiteral("/")},
             Action::error,
             {},
             false,
             QStringLiteral("--add: the root directory cannot be watched")},
        Case{{QStringLiteral("--add"), QStringLiteral("/tmp/..")},
             Action::error,
             {},
             false,
             QStringLiteral("--add: the root directory cannot be watched")},
        Case{{QStringLiteral("--json")},
             Action::error,
             {},
             false,
             QStringLiteral("--json goes with --status")},
        Case{{QStringLiteral("--status"), QStringLiteral("--discover")},
             Action::error,
             {},
             false,
             QStringLiteral("--discover goes with --add")},
        Case{{QStringLiteral("--status"), QStringLiteral("--popup-menu")},
             Action::error,
             {},
             false,
             QStringLiteral("give one of a URL, --add, --remove, --status or --popup-menu")},
        Case{{url, QStringLiteral("--status")},
             Action::error,
             {},
             false,
             QStringLiteral("give one of a URL, --add, --remove, --status or --popup-menu")},
        Case{{url, url}, Action::error, {}, false, QStringLiteral("unexpected argument '%1'").arg(url)},
        Case{
            {QStringLiteral("api")}, Action::error, {}, false, QStringLiteral("unexpected argument 'api'")}));

// Relative names are joined to cwd and cleaned: "api" becomes /home/user/src/api, "../web/"
// becomes /home/user/web without its trailing slash, and "/srv/./tools" becomes /srv/tools.
TEST(CommandLineRequestTest, CarriesTheCommandWithDirectoriesMadeAbsolute) {
    const QString cwd = QStringLiteral("/home/user/src");
    const auto add = CommandLine::parse({QStringLiteral("--add"), QStringLiteral("api"),
                                         QStringLiteral("../web/"), QStringLiteral("/srv/./tools")})
                         .request(cwd);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->command, InstanceRequest::Command::add);
    EXPECT_EQ(add->arguments, (QStringList{QStringLiteral("/home/user/src/api"),
                                           QStringLiteral("/home/user/web"), QStringLiteral("/srv/tools")}));
    EXPECT_EQ(add->cwd, cwd);
    // The instance reads back exactly what was sent.
    EXPECT_EQ(InstanceRequest::fromJson(add->toJson()), add);
    EXPECT_FALSE(add->discover);

    // --discover may come before --add and still sets the flag.
    const auto discover =
        CommandLine::parse({QStringLiteral("src"), QStringLiteral("--discover"), QStringLiteral("--add")})
            .request(QStringLiteral("/home/user"));
    ASSERT_TRUE(discover);
    EXPECT_TRUE(discover->discover);
    EXPECT_EQ(discover->arguments, QStringList{QStringLiteral("/home/user/src")});
    EXPECT_EQ(InstanceRequest::fromJson(discover->toJson()), discover);

    const auto status =
        CommandLine::parse({QStringLiteral("--status"), QStringLiteral("--json")}).request(cwd);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->command, InstanceRequest::Command::status);
    EXPECT_TRUE(status->json);

    // A follower's request reads back whole; a bare --status reads as it did before.
    const auto follow = CommandLine::parse({QStringLiteral("--status"), QStringLiteral("--format=waybar"),
                                            QStringLiteral("--follow")})
                            .request(cwd);
    ASSERT_TRUE(follow);
    EXPECT_EQ(follow->format, QStringLiteral("waybar"));
    EXPECT_TRUE(follow->follow);
    EXPECT_EQ(InstanceRequest::fromJson(follow->toJson()), follow);
    // A bare --status request writes no follow key at all, so its JSON matches what a plain status
    // request produced before follow existed.
    EXPECT_FALSE(status->toJson().contains("follow"));

    const auto url = CommandLine::parse({QStringLiteral("trelling://openClient/my%20repo")}).request(cwd);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->arguments, QStringList{QStringLiteral("trelling://openClient/my%20repo")});
    EXPECT_EQ(InstanceRequest::fromJson(url->toJson()), url);

    // Dereferenced without a check: a popup-menu line must always yield a request.
    EXPECT_EQ(CommandLine::parse({QStringLiteral("--popup-menu")}).request(cwd)->command,
              InstanceRequest::Command::popupMenu);
    // A run with no arguments, help, version and a parse error all give an empty optional.
    for (const QStringList& argv :
         {QStringList{}, QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("--version")},
          QStringList{QStringLiteral("--bad")}})
        EXPECT_FALSE(CommandLine::parse(argv).request(cwd)) << argv.join(QLatin1Char(' ')).toStdString();
}
