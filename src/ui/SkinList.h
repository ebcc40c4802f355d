#pragma once

#include <QListWidget>
#include <QString>

namespace qv::ui {

// The options window's skin list (chListSkins): the skin files found, at
// most one ticked; no tick is the built-in look. It keeps the skin in force
// (registry SkinName, SkinInd) apart from the one ticked until Apply makes
// the ticked one current. User-interface thread only.
class SkinList : public QListWidget
{
    Q_OBJECT
public:
    explicit SkinList(QWidget *parent = nullptr);

    // Reads the skin in force and lists the skins found with it ticked
    // (Default.skn when it is not found); nothing counts as picked.
    void fill();

    // The skin ticked ("" for the built-in look) and whether the user picked
    // it since the last fill or makeTickedCurrent().
    QString tickedSkin() const { return m_tickedName; }
    bool picked() const { return m_picked; }
    // Apply: the ticked skin becomes the one in force.
    void makeTickedCurrent();

    QString currentSkinName() const { return m_currentName; }
    int currentSkinIndex() const { return m_currentIndex; }

private:
    void ticked(QListWidgetItem *item);

    QString m_tickedName;
    int m_tickedIndex = -1;
    bool m_picked = false;
    QString m_currentName;
    int m_currentIndex = -1;
};

} // namespace qv::ui
