// The help texts of tavipm. Their wording is the program's own and is kept
// exactly, spelling included: users and scripts compare against it.
#include <cstring>
#include <string>

#include "pmclient.h"

namespace {

// argv[0] without its folder; empty when there is none.
std::string programName(const char* programPath) {
  // A null path becomes an empty text here, because building a std::string from a null pointer is
  // undefined. The callers then print lines that begin with the blank that normally follows the
  // name.
  std::string name = programPath ? programPath : "";
  // Both separators count on every platform, so the last of either kind ends the folder part. A
  // backslash inside a file name is taken as a separator too: a\b yields b.
  const size_t sep = name.find_last_of("/\\");
  // For /usr/bin/tavipm the last separator is at index 8, so the first 9 characters go and tavipm
  // remains. Without a separator the name stays whole, and a path that ends in one, such as bin/,
  // yields an empty name.
  if (sep != std::string::npos) name.erase(0, sep + 1);
  return name;
}

// An option name as the user writes it.
std::string opt(const char* name) { return std::string("-") + name; }

}  // namespace

// The command list of the general help; the help command's own help says
// "displays this help." where the general one says "displays help.".
static void printCommandList(std::ostream& out, bool thisHelp) {
  // The blanks after each command word are fixed text, not computed from its length. Whoever
  // changes one of the command constants must adjust the blanks in its literal as well, or the
  // descriptions no longer line up. Only the first entry depends on thisHelp.
  out << "    " << pmClient::s_pszCmdHelp
      << (thisHelp ? "        displays this help." : "        displays help.") << std::endl
      << "    " << pmClient::s_pszCmdInstall << "     installs the specified package." << std::endl
      << "    " << pmClient::s_pszCmdUpdate << "      updates the specified package." << std::endl
      << "    " << pmClient::s_pszCmdPatch << "       patches the specified package." << std::endl
      << "    " << pmClient::s_pszCmdRepair << "      repairs the installed package." << std::endl
      << "    " << pmClient::s_pszCmdRemove << "      removes the specified package." << std::endl
      << "    " << pmClient::s_pszCmdList << "        lists the installed package." << std::endl
      << "    " << pmClient::s_pszCmdAvail << "       list the available package." << std::endl
      << std::endl
      << "    internal commands:" << std::endl
      << "    " << pmClient::s_pszCmdSelfInit << "   self initializes the package manager."
      << std::endl
      << "    " << pmClient::s_pszCmdSelfRepair << " self repaire of the package manager."
      << std::endl
      << "    " << pmClient::s_pszCmdSelfUpdate << " self update of the package manager."
      << std::endl
      << "    " << pmClient::s_pszCmdScan
      << "        scans directory and creates configuration files section." << std::endl
      << "    " << pmClient::s_pszCmdCreate << "      creates a installation package." << std::endl
      << "    " << pmClient::s_pszCmdRepo << "        creates a repository." << std::endl
      << "    " << pmClient::s_pszCmdCert << "        creates certificates, keys, ....."
      << std::endl;
}

// Serves two paths of helpOnCmd: no command given, and a command that is not known, where it
// follows the error text. It is a free function without a pmClient object, so the caller hands in
// the version text.
static void printGeneralHelp(std::ostream& out, const std::string& prog,
                             const std::string& version) {
  out << prog << " [COMMAND] [OPTIONS]" << std::endl
      << "Version: " << version << std::endl
      << std::endl
      << "[COMMAND]" << std::endl;
  // The flag is false because this is the general page, which describes the help command as one
  // among others. The help command's own page passes true.
  printCommandList(out, false);
  // These are short descriptions, kept apart from the longer ones with examples in helpOnOptions.
  // A change to an option therefore has to be made in both places. The trace level and trace file
  // options are described only here, so the pages of single commands do not mention them.
  out << std::endl
      << "[OPTIONS]" << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionRepository) << "\t"
      << "the repository URI to download the software from." << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionRepositoryUser) << "\t"
      << "the repository user:password." << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionProxy) << "\t"
      << "the proxy (format proxyhost:port) to use for the internet connection." << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionDatabase) << "\t\t"
      << "the installation database to use." << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionConfig) << "\t"
      << "the package configuration to use (internal use only)." << std::endl
      << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionTrcLevel)
      << "          trace level to use (0=none(default), 1=info 7=exception/error, 15=warn,31=details,"
         " 63=verbose, 1023=debug, 2047=all)"
      << std::endl
      << "    " << opt(pmClient::s_pszCmdOptionTrcFile) << "        trace file to use" << std::endl
      << std::endl
      << std::endl
      << prog << " " << pmClient::s_pszCmdHelp
      << " [COMMAND] gives details on the program or if specified on the command" << std::endl
      << std::endl
      << std::endl;
}

// Heading for the pages of help, install, update, patch and remove. The other commands print their
// own first line and show no version. The command is echoed as the caller passed it, which at
// these calls already equals one of the known words.
static void printCommonHead(std::ostream& out, const std::string& prog, const char* command,
                            const std::string& version) {
  out << prog << " " << command << std::endl
      << "Version: " << version << std::endl
      << std::endl;
}

// The syntax and parameter lines of install, update and patch.
static void printInstallLike(std::ostream& out, const std::string& prog, const char* command) {
  // The syntax line is common to the three commands, and only the command word in it varies. The
  // option names come from the constants through opt, so a renamed option shows up here without an
  // edit.
  out << prog << " " << command << " PACKAGE [VERSION] [" << opt(pmClient::s_pszCmdOptionRepository)
      << "] [" << opt(pmClient::s_pszCmdOptionProxy) << "] ["
      << opt(pmClient::s_pszCmdOptionDatabase) << "] [" << opt(pmClient::s_pszCmdOptionConfig)
      << "]" << std::endl
      << std::endl;
  // The contents are compared, not the pointers: command is the text handed to helpOnCmd and need
  // not be the same object as the constant. It must not be null, which helpOnCmd has ruled out
  // before it gets here.
  if (std::strcmp(command, pmClient::s_pszCmdInstall) == 0) {
    out << "Installs products available in the repository on the local computer. " << std::endl
        << std::endl
        << "Parameters and options of of command " << pmClient::s_pszCmdInstall << ":"
        << std::endl
        << std::endl
        << "PACKAGE     the name of the package to install e.g. DIVADIR." << std::endl
        << std::endl
        << "VERSION     the version (in format V0R0B0000) of the package to install - if not "
           "specified the latest version available in the specified repository is fetched and "
           "installed."
        << std::endl
        << std::endl;
  } else if (std::strcmp(command, pmClient::s_pszCmdUpdate) == 0) {
    out << "Updates the specified product. An Update works across versions." << std::endl
        << "Parameters and options of of command " << pmClient::s_pszCmdUpdate << ":" << std::endl
        << std::endl
        << "PACKAGE\tthe name of the package to update." << std::endl
        << "VERSION\tthe target version (format V0R0B0000) to update the package to - if not "
           "specified the latest version is installed."
        << std::endl;
  } else {
    // The patch text is the fallback and is chosen without a test. That holds because helpOnCmd
    // calls this function only for install, update and patch; a fourth command added to that
    // condition would show the patch text until it gets its own case above.
    out << "Patches the specified product. A Patch works only within a version." << std::endl
        << "Parameters and options of of command " << pmClient::s_pszCmdPatch << ":" << std::endl
        << std::endl
        << "PACKAGE\tthe name of the package to install." << std::endl
        << "VERSION\tthe target version (format V0R0B0000) to update the package to - if not "
           "specified the latest version is installed."
        << std::endl;
  }
}

// scan and create share their parameter lines.
static void printScanCreate(std::ostream& out, const std::string& prog, bool scan) {
  // The words scan and create are written out in these syntax lines instead of being taken from
  // the command constants, so renaming a constant does not change them.
  if (scan)
    out << prog << " scan SOURCEDIR CONFIGFILE" << std::endl;
  else
    out << prog << " create CONFIGFILE TARGETDIR [SOURCEDIR] [BUILDDIR]" << std::endl;
  out << std::endl << std::endl;
  if (scan)
    out << "Scans the specified source directory for files and creates a package configuration "
           "file section file."
        << std::endl;
  else
    out << "Creates a installation package based on the specified configuration." << std::endl;
  // Printed for both commands whatever the flag says, so an edit made for one of them also changes
  // the help of the other.
  out << "CONFIGFILE\tthe full path of the configuration file (.pmconf) to use for creating the "
         "package."
      << std::endl
      << "TARGETDIR\tthe directory where the final package should be stored." << std::endl
      << "SOURCEDIR\tthe source directory where the original files are stored. If the source "
         "directory is not specified the directory where the configuration file (CONFIGFILE) is "
         "stored."
      << std::endl
      << "BUILDDIR\t\tthe temporary directory where the build directories should be stored. If "
         "the build directory is not specified the operating system specific temp directory is "
         "used."
      << std::endl
      << std::endl
      << std::endl;
}

// Covers the cert command as a whole: first the list of sub-commands, then the syntax and options
// of the self-signed one. It needs only the program name, as this page carries no version line.
static void printCertHelp(std::ostream& out, const std::string& prog) {
  // Sub-command names and the organization option come from the constants, while the remaining
  // options are literals that include their placeholder. opt just puts a dash in front of the
  // whole text, so "host [hostname]" is printed as -host [hostname]. If one of those option
  // constants changes, its literal here must be changed by hand.
  out << prog << " cert COMMAND DIR" << std::endl
      << std::endl
      << std::endl
      << "COMMAND\tThe following commands are supported:" << std::endl
      << pmClient::s_pszCmdCertSelfSigned
      << "\tCreates a self signed certificate in the specified directory." << std::endl
      << pmClient::s_pszCmdCertCA
      << "\tCreates a self signed certificate authority root certificate in the specified "
         "directory."
      << std::endl
      << pmClient::s_pszCmdCertCert
      << "\tCreates a self signed certificate based on a root certificate in the specified "
         "directory."
      << std::endl
      << pmClient::s_pszCmdCertReq << "\tSigns a certificate based on a certificate request."
      << std::endl
      << std::endl
      << std::endl
      << prog << " cert " << pmClient::s_pszCmdCertSelfSigned << " DIR "
      << opt(pmClient::s_pszCertOptionOrg) << "[org] " << std::endl
      << "For " << pmClient::s_pszCmdCertSelfSigned
      << " the target directory DIR  parameters and the organization option are mandatory. "
         "Further options are: "
      << std::endl
      << opt("host [hostname]")
      << "\tThe hostname for which to generate the server certificate. If hostname is not "
         "specified it is attempted to resolve the local host!"
      << std::endl
      << opt("domain [domain]") << "\tThe domain for which to generate the server certificate."
      << std::endl
      << opt("country [country]") << "\tThe country for which to generate the server certificate."
      << std::endl
      << opt("state [state]") << "\tThe state for which to generate the server certificate."
      << std::endl
      << opt("city [city]") << "\tThe city for which to generate the server certificate."
      << std::endl
      << opt("unit [unit]") << "\tThe unit for which to generate the server certificate."
      << std::endl
      << opt("email [email]") << "\tThe email for which to generate the server certificate."
      << std::endl
      << opt("validity [validity]")
      << "\tThe validity in days to generate the server certificate." << std::endl
      << opt("certfile [prefix] The prefix for the server certificate.") << std::endl
      << std::endl
      << std::endl;
}

// Picks one page by the command word and writes it to out. It changes no member and returns
// nothing, so a caller cannot tell from the call whether the word was known. The version is the
// one member value it reads, and it is printed as it stands at the time of the call.
void pmClient::helpOnCmd(std::ostream& out, const char* programPath, const char* command) const {
  const std::string prog = programName(programPath);
  // Must come before the comparisons and must return: strcmp on a null pointer is undefined.
  if (command == nullptr) {
    printGeneralHelp(out, prog, m_Version);
    return;
  }
  // Case-sensitive, unlike the command evaluation: other spellings get the
  // unknown-command text.
  auto is = [command](const char* word) { return std::strcmp(command, word) == 0; };
  if (is(s_pszCmdHelp)) {
    printCommonHead(out, prog, command, m_Version);
    out << prog << " " << s_pszCmdHelp
        << " COMMAND gives details on the specified command. Commands are: " << std::endl;
    printCommandList(out, true);
    out << std::endl << std::endl << "[OPTIONS]" << std::endl;
    // Prints the complete long option list, since helpOnOptions itself ends with the database and
    // configuration options. No second call is needed for those.
    helpOnOptions(out);
  } else if (is(s_pszCmdInstall) || is(s_pszCmdUpdate) || is(s_pszCmdPatch)) {
    printCommonHead(out, prog, command, m_Version);
    // The three words admitted by this condition are the ones printInstallLike can tell apart, so
    // the two have to be extended together.
    printInstallLike(out, prog, command);
    helpOnOptions(out);
  } else if (is(s_pszCmdRemove)) {
    printCommonHead(out, prog, command, m_Version);
    out << prog << " " << s_pszCmdRemove << " PACKAGE [" << opt(s_pszCmdOptionDatabase) << "] ["
        << opt(s_pszCmdOptionConfig) << "]" << std::endl
        << std::endl
        << "Removes the specified product." << std::endl
        << "Parameters and options of of command " << s_pszCmdRemove << ":" << std::endl
        << std::endl
        << "PACKAGE\tthe name of the package to install." << std::endl;
    // The syntax line above offers only the database and configuration options, hence this shorter
    // list. helpOnOptions would add the repository, its user and the proxy.
    helpOnDBConfigOptions(out);
  } else if (is(s_pszCmdList)) {
    out << prog << " " << s_pszCmdList << " [SEARCH_PATTERN] [" << opt(s_pszCmdOptionDatabase)
        << "] [" << opt(s_pszCmdOptionConfig) << "]" << std::endl
        << std::endl
        << std::endl
        << "Lists the installed packages. The search can be restricted to the specified pattern."
        << std::endl
        << "Parameters and options of of command " << s_pszCmdList << ":" << std::endl
        << std::endl
        << "SEARCH_PATTERN\tthe search pattern of the packages to list." << std::endl;
    helpOnDBConfigOptions(out);
  } else if (is(s_pszCmdAvail)) {
    // The option lines are written out here because neither shared list fits: the syntax names the
    // repository, the proxy and the configuration, but both helpOnOptions and
    // helpOnDBConfigOptions would also print the database option.
    out << prog << " avail [SEARCH_PATTERN [" << opt(s_pszCmdOptionRepository) << "] ["
        << opt(s_pszCmdOptionProxy) << "] [" << opt(s_pszCmdOptionConfig) << "]" << std::endl
        << std::endl
        << std::endl
        << "Lists the available packages." << std::endl
        << "SEARCH_PATTERN\tsearch pattern of the packages to list." << std::endl
        << opt(s_pszCmdOptionRepository) << "\t\tthe repository to use for downloading the package."
        << std::endl
        << opt(s_pszCmdOptionProxy) << "\tthe proxy to use for retrieving installation packages."
        << std::endl
        << opt(s_pszCmdOptionConfig)
        << "\tthe configuration to use for the installed package information (internal use only)."
        << std::endl
        << std::endl
        << std::endl;
  } else if (is(s_pszCmdScan) || is(s_pszCmdCreate)) {
    // The outer condition lets only two words through, so a false flag means create.
    printScanCreate(out, prog, is(s_pszCmdScan));
  } else if (is(s_pszCmdRepo)) {
    out << prog << " repo REPODIR" << std::endl
        << std::endl
        << std::endl
        << "Scans the specified repository directory for packages and creates repository "
           "directory file repodir.xml within the specified directory."
        << std::endl
        << "REPODIR\t\tthe full path of the repository directory." << std::endl
        << std::endl
        << std::endl;
  } else if (is(s_pszCmdRepair)) {
    out << prog << " repair PACKAGE" << std::endl
        << std::endl
        << std::endl
        << "Downloads the specified package and applies it over an existing installation."
        << std::endl
        << "PACKAGE\tthe name of the package to install." << std::endl
        << std::endl
        << std::endl;
  } else if (is(s_pszCmdCert)) {
    printCertHelp(out, prog);
  } else {
    // The unknown word is echoed exactly as given and the full general page follows. For the word
    // foo the user reads "The command foo is unknown." and then the command list. A new command
    // needs its own branch above, or its help ends up here.
    out << prog << " " << command << std::endl
        << "The command " << command
        << " is unknown. Please see below for the available commands." << std::endl
        << std::endl
        << std::endl;
    printGeneralHelp(out, prog, m_Version);
  }
}

void pmClient::helpOnOptions(std::ostream& out) const {
  out << opt(s_pszCmdOptionRepository)
      << "       the repository URI to download the software from, e.g. "
      << opt(s_pszCmdOptionRepository)
      << " http://repo.example.com/repository uses the repository at the specified host."
      << std::endl
      << std::endl
      << opt(s_pszCmdOptionRepositoryUser)
      << "       the repository user password (if required) e.g. "
      << opt(s_pszCmdOptionRepositoryUser)
      << " myuser:sesame88 passes the user myuser with password sesame88 to the repository."
      << std::endl
      << std::endl
      << opt(s_pszCmdOptionProxy)
      << "      the proxy (format proxyhost:port) to use for the internet connection, e.g."
      << opt(s_pszCmdOptionProxy)
      << " proxy.example.com:8080 uses the proxy host proxy.example.com with port 8080."
      << std::endl
      << std::endl;
  // Kept last so that the database and configuration texts exist once and read the same on every
  // page that shows them.
  helpOnDBConfigOptions(out);
}

void pmClient::helpOnDBConfigOptions(std::ostream& out) const {
  // Closes the long option list and also stands alone on the pages of remove and list, so its
  // wording has to suit both uses. The doubled backslashes are escapes: the user sees
  // c:\tavipm\repo.
  out << opt(s_pszCmdOptionDatabase) << "         the installation database to use. "
      << opt(s_pszCmdOptionDatabase)
      << " c:\\tavipm\\repo uses the installation database repository at the local directory on "
         "C:. Also UNC drives can be specified."
      << std::endl
      << std::endl
      << opt(s_pszCmdOptionConfig)
      << "     the package configuration to use (internal use only). "
      << opt(s_pszCmdOptionConfig)
      << " PRERELEASE uses the prerelease version of the package. Be aware that only one package "
         "instance can be installed independent of the selected configuration."
      << std::endl
      << std::endl;
}
