// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/AttachmentText.h"

namespace talvo {

AttachmentText extractAttachmentText(QByteArrayView, const QString&, const QString&, const AttachmentTextLimits&)
{
    return {};
}

} // namespace talvo
