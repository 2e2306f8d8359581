#pragma once

#include "tray/activitylistmodel.h"

namespace TWC {

// The activities of one file in the file-details window; comes with sharing.
class FileActivityListModel : public ActivityListModel {
    Q_OBJECT
public:
    using ActivityListModel::ActivityListModel;
};

} // namespace TWC
