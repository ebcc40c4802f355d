#pragma once

// Answers an open widget-based QFileDialog with a file.
//
// QFileDialog::selectFile() leaves the file name field alone while that field
// has the keyboard focus, and the focus arrives whenever the window system
// gets round to activating the dialog: answering through selectFile() closed
// the dialog only when the test won that race. Typing into the field does not
// depend on the timing. The field is focused first so every run takes the
// same path a user's typing takes.

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace qv::test {

// Returns whether the dialog accepted the file; a dialog that stayed open is
// rejected, so a test fails instead of waiting forever on it.
inline bool chooseFile(QFileDialog *dialog, const QString &path)
{
    const QFileInfo info(path);
    dialog->setDirectory(info.absolutePath());
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!field)
        qFatal("the file dialog has no file name field");
    field->setFocus();
    field->setText(info.fileName());
    static_cast<QDialog *>(dialog)->accept(); // protected in QFileDialog
    if (!dialog->isVisible())
        return dialog->result() == QDialog::Accepted;
    dialog->reject();
    return false;
}

} // namespace qv::test
