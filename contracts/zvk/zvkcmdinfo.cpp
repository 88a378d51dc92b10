/*
 * Keeps the name as the caller's pointer, uncopied, so the string must outlive this object and its
 * copies; a null name reads as empty.
 */
#include "zvkcmdinfo.h"

ZVKCmdInfo::ZVKCmdInfo(quint8 cmd, const char *name, quint8 reply, int minSize, int maxSize,
                       int replyMinSize, int replyMaxSize)
    : m_name(name), m_cmd(cmd), m_reply(reply), m_minSize(minSize), m_maxSize(maxSize),
      m_replyMinSize(replyMinSize), m_replyMaxSize(replyMaxSize)
{
}

QString ZVKCmdInfo::name() const
{
    return m_name ? QString::fromLatin1(m_name) : QString();
}
