#pragma once
// The window of the real file dialogs (Dialogs::OpenFile, SaveFile and
// BrowseFolder): a folder's files and folders, a file name field, the file
// types and Open/Save (Choose) and Cancel.
//
// It works on the file system's bytes, never on a name converted to text
// and back: each listed name keeps its own bytes (picked, typed as listed
// or opened, those are what the dialog gives back), and each is shown
// decoded in the locale's character set as the program's boxes show names
// (Cp1252.h), a byte that is no character there as U+FFFD, a control
// character as its visible mark. A name typed that is not listed is written
// in the locale's character set; one it cannot write is refused in a box.
// A name typed with "*" or "?" in it is no name but a pattern: the list then
// shows the files it matches, until another file type is chosen.
// So the dialog opens in a folder whatever bytes its path holds, and the
// file given back is the one the user saw or typed, in every locale.
//
// A folder is read on a thread of its own, never on the window's: a folder
// on a mount that hangs, or one of very many files, keeps no window from
// its events. The folder's path shows at once, the list says "Reading…"
// until the listing is in; a listing that comes after the dialog went to
// another folder, or was closed, is dropped. A name typed or picked works
// whether the listing is in or not (a name typed as a listed one shows is
// that entry's bytes once it is listed). The file types and a pattern
// typed choose among the entries read, without reading the folder again.
//
// Object names for tests and screen readers: "lookInEdit" (the folder
// shown), "toParentButton", "listView", "fileNameEdit", "fileTypeCombo",
// "acceptButton", "cancelButton".
#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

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
    // The name (or path) filled in.
    void SetFileName(const std::string &name);

    // The folder shown, absolute.
    const std::string &Folder() const { return folder_; }
    // The path chosen, once the dialog was accepted.
    const std::string &Chosen() const { return chosen_; }
    // The folder shown is read and its entries of the file type chosen
    // are all in the list (Listed() was sent for it).
    bool IsListed() const { return listed_ && !filling_; }

    // Tests: hook runs on the reading thread before each folder is read
    // (a hook that blocks is a folder whose read hangs); none with {}.
    static void SetBeforeListForTest(std::function<void()> hook);
    // Tests: the folder reads not over yet, of dialogs there or gone.
    static int ReadsUnderwayForTest();

signals:
    // The listing of the folder shown is in the list.
    void Listed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        std::string bytes;
        QString shown;
        bool folder = false;
    };

    struct Link;   // what a read shares with the dialog

    // Starts reading the folder shown; the list says "Reading…" until then.
    // With orBack, the folder shown is first judged: not a folder, the
    // dialog goes to orBack instead.
    void Read(const std::string &orBack);
    // A read's entries: those of the folder shown (generation) are listed.
    void Arrived(uint64_t generation, std::shared_ptr<const std::vector<Entry>> entries);
    // The folder of that read was no folder: the dialog goes to folder.
    void Back(uint64_t generation, const std::string &folder);
    // Lists the entries read that Matches takes: Fill from the first.
    void List();
    // Adds the entries from "from" on, for a while; the rest later.
    void Fill(uint64_t fill, size_t from);
    bool Matches(const std::string &name) const;
    void Go(const std::string &folder, const std::string &orBack = {});
    void Activate(QListWidgetItem *item);
    void Take();
    void Choose(const std::string &path);
    // The bytes of the name in the file name field: a listed name's own,
    // else the text in the locale's character set; false (the user told)
    // when that cannot write it.
    bool TypedBytes(std::string &bytes) const;
    const Entry *EntryOf(const QListWidgetItem *item) const;

    Mode mode_;
    std::string folder_;
    std::string chosen_;
    std::vector<std::vector<std::string>> patterns_;   // per file type
    std::string typedPattern_;                         // one typed ("*.txt"), while it stands
    std::shared_ptr<const std::vector<Entry>> read_;   // the folder's, sorted, once read
    std::vector<Entry> entries_;                       // as listed, row by row
    std::shared_ptr<Link> link_;
    uint64_t generation_ = 0;                          // of the read of the folder shown
    uint64_t fill_ = 0;                                // of the list's filling
    bool listed_ = false;                              // read_ is the folder shown's
    bool filling_ = false;                             // entries still to add
    bool announce_ = false;                            // Listed() is due
    QLineEdit *lookIn_ = nullptr;
    QListWidget *list_ = nullptr;
    QLineEdit *name_ = nullptr;
    QComboBox *types_ = nullptr;
    QPushButton *accept_ = nullptr;
};

} // namespace Dialogs
