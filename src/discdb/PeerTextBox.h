#pragma once
// The program's error box (the main window's, captioned "Error", no icon;
// a box of the owner's while there is no main window) over a text that is
// the program's own, a peer's (a server's reply, a mail server's answer),
// or the program's words followed by a peer's text. The program's words
// are shown whole; only a peer's text is made readable and cut, as
// cddbx::BoxText does.
#include <string>

class QWidget;

void OwnTextErrorBox(QWidget *owner, const std::string &ownWords);
void PeerTextErrorBox(QWidget *owner, const std::string &peerText);
void PeerTextErrorBox(QWidget *owner, const std::string &ownWords, const std::string &peerText);
