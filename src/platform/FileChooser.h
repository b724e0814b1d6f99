#pragma once
// The program's own window of the file dialogs (Dialogs::OpenFile, SaveFile
// and BrowseFolder) where the toolkit's dialog cannot name the files: a
// folder's files and folders, a file name field, the file types and
// Open/Save (Choose) and Cancel, with the buttons a desktop user knows from
// the toolkit's dialog: Up One Level, Home and Create New Folder.
//
// It works on the file system's bytes, never on a name converted to text
// and back: each listed name keeps its own bytes, and each is shown decoded
// in the locale's character set as the program's boxes show names
// (Cp1252.h), a byte that is no character there as U+FFFD, a control
// character as its visible mark, without the isolate marks of the boxes
// (the "Look in" field and the name field hold the name's characters only,
// so a copy of them works in a shell).
//
// The row clicked is the file taken: its own bytes go with the name field
// for as long as the field holds that row's text, so of two names that
// show alike the one clicked is the one given back. A name typed is that
// of the entry it shows as, whatever the file types list; a text that
// shows as several entries is refused in a box saying so; a name typed that
// is not there is written in the locale's character set, and one that set
// cannot write is refused in a box. "~" and "~/..." typed stand for the
// home folder. A text that names no entry and holds "*" or "?" is a
// pattern: the list then shows the files it matches, until another file
// type is chosen or another folder shown; a listed name with those
// characters in it is a name like any other.
//
// Create New Folder makes "New Folder" ("New Folder 2", ... when that is
// taken; nothing is ever replaced) in the folder shown, lists and selects
// it and opens its name for editing: Enter renames it (never over another
// name), Escape keeps "New Folder". Backspace in the list and Alt+Up go to
// the parent folder. "Show hidden files" lists the names that begin with
// ".". F5 reads the folder again; so does showing the dialog again, and the
// window becoming active again after another took the focus.
//
// A folder is read on a thread of its own that uses the C library only
// (no toolkit object, no toolkit collation): it lists the entries with the
// type the folder gives them, sorted in the locale's collation, and hands
// them over under a lock, waking the window through a descriptor the
// window watches. An entry whose type the folder does not give (a link, or
// a file system that tells no types) is listed at once and its type looked
// up after, so one entry on a mount that hangs holds back no other name.
// The folder's path shows at once and the list says "Reading..." until
// the listing is in; a listing that comes after the dialog went to another
// folder, or was closed, is dropped; nothing of the dialog waits for a
// read, and a read left running touches nothing that goes when the dialog
// or the program goes. A folder that cannot be read says why in the list.
// A very large folder is listed up to a budget of entries and says so.
// The list is filled a part at a time, the window taking its events in
// between, its rows of one height so that a part lays out at once.
//
// Object names for tests and screen readers (those of the toolkit's
// dialog where it has the control): "lookInEdit" (the folder shown),
// "toParentButton", "homeButton", "newFolderButton", "listView",
// "fileNameEdit", "fileTypeCombo", "showHiddenCheck", "acceptButton",
// "cancelButton".
#include <QDialog>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QIcon;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSocketNotifier;

namespace Dialogs {

class FileChooser : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Open, Save, Folder };
    FileChooser(QWidget *owner, const QString &title, Mode mode);
    ~FileChooser() override;

    // The file types, as QtFilterList gives them ("Description (*.a *.b)",
    // Windows-1252): the combo shows each description, the list only the
    // files that match the chosen one's patterns (letter case aside).
    // index is 0-based.
    void SetFilters(const std::vector<std::string> &filters, int index);
    // Shows folder (the file system's bytes; relative to the working folder
    // when not absolute) when it is a folder (the read judges it), else
    // stays in the folder it showed.
    void SetFolder(const std::string &folder);
    // The name (or path) filled in; its own bytes are what the dialog
    // gives back while the name field holds it.
    void SetFileName(const std::string &name);

    // The folder shown, absolute.
    const std::string &Folder() const { return folder_; }
    // The path chosen, once the dialog was accepted.
    const std::string &Chosen() const { return chosen_; }
    // The folder shown is read and its entries of the file type chosen
    // are all in the list (Listed() was sent for it).
    bool IsListed() const { return listed_ && !reading_ && !filling_; }

    // Tests: hook runs on the reading thread before each folder is read
    // (a hook that blocks is a folder whose read hangs); none with {}.
    static void SetBeforeListForTest(std::function<void()> hook);
    // Tests: the work on the dialogs' threads not over yet (folder reads,
    // new folders, renames), of dialogs there or gone.
    static int ReadsUnderwayForTest();
    // Tests: the most entries a folder's listing holds (0: the program's
    // own budget).
    static void SetEntryBudgetForTest(size_t entries);

signals:
    // The listing of the folder shown is in the list.
    void Listed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Type : unsigned char { File, Folder, Unknown };
    struct Entry {
        std::string bytes;
        Type type = Type::File;
        QString shown;   // null until the entry was first listed or asked for
    };
    // A name given to the name field with its own bytes: a row picked, or
    // the name the dialog was opened with.
    struct Picked {
        std::string bytes;
        QString shown;
        Type type = Type::Unknown;
    };
    struct Outcome;   // what a thread's work hands to the window
    struct Link;      // what the threads share with the window
    class NameEditor;

    // Runs work on a thread of its own; 0, or the error number when no
    // thread could be started.
    int Start(std::function<void(Link &)> work);
    // Takes the outcomes handed over (the wake descriptor is readable).
    void TakeOutcomes();
    void Handle(Outcome &o);

    // Starts reading the folder shown. fresh: the list says "Reading..."
    // until then; else the old listing stays until the new one is in.
    // With orBack, the folder shown is first judged: not a folder, the
    // dialog goes to orBack instead (and, with pick, takes it as the file).
    void Read(bool fresh, const std::string &orBack = {}, bool pick = false);
    // Reads the folder shown again (always: even while a read is under
    // way, which is then dropped).
    void Refresh(bool always);
    // Lists the entries read that Shows takes: Fill from the first.
    void List();
    // Adds the entries from position "from" on, for a while; the rest later.
    void Fill(uint64_t fill, size_t from);
    bool Shows(const Entry &e) const;
    bool Matches(const std::string &name) const;
    void Go(const std::string &folder, const std::string &orBack = {}, bool pick = false);
    void Up();
    void Home();
    void NewFolder();
    void Rename(const std::string &from, const QString &to);
    void Activate(QListWidgetItem *item);
    void Take();
    void Choose(const std::string &path);
    // A box with the dialog's title; later: once the current event is done.
    void Tell(const std::string &text, bool later = false);
    Entry *EntryOf(const QListWidgetItem *item);
    const QString &ShownOf(Entry &e);

    Mode mode_;
    std::string folder_;
    std::string chosen_;
    std::vector<std::vector<std::string>> patterns_;   // per file type
    std::string typedPattern_;                         // one typed ("*.txt"), while it stands
    std::string patternFolder_;                        // the folder it was typed in
    std::vector<Entry> read_;                          // the folder's, in the locale's collation
    int readError_ = 0;                                // why the read stopped short
    bool whole_ = true;                                // false: cut at the budget
    std::vector<size_t> rows_;                         // read_ index of each row listed
    std::optional<Picked> picked_;
    std::optional<std::string> restore_;               // the entry to make current once listed
    bool select_ = false;                              // ... as if the user picked it
    bool editAfterFill_ = false;                       // ... and open its name for editing
    std::shared_ptr<Link> link_;
    QSocketNotifier *wake_ = nullptr;
    uint64_t generation_ = 0;                          // of the read of the folder shown
    uint64_t fill_ = 0;                                // of the list's filling
    bool listed_ = false;                              // read_ is the folder shown's
    bool reading_ = false;                             // a read of the folder shown is under way
    bool filling_ = false;                             // entries still to add
    bool announce_ = false;                            // Listed() is due
    bool relist_ = false;                              // outcomes taken change the list
    bool shownBefore_ = false;
    bool leftInactive_ = false;                        // another window took the focus
    bool editing_ = false;                             // a new folder's name is open for editing
    QLineEdit *lookIn_ = nullptr;
    QListWidget *list_ = nullptr;
    QLineEdit *name_ = nullptr;
    QComboBox *types_ = nullptr;
    QCheckBox *hidden_ = nullptr;
    QPushButton *accept_ = nullptr;
    std::unique_ptr<QIcon> folderIcon_, fileIcon_;
};

} // namespace Dialogs
