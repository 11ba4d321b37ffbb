/*
 * Frames messages as a 4-byte big-endian length followed by the body. append() grows one buffer
 * until the prefix can be read, then refuses a declared length over the limit at once and drops
 * what it held. Once the declared body is in, it stops keeping bytes and only counts the rest as
 * trailing, so payload() returns exactly one body.
 */
#include "platform/instance/InstanceFrame.h"

#include <QtEndian>

QByteArray InstanceFrame::encode(const QByteArray& payload) {
    QByteArray frame(prefixSize, Qt::Uninitialized);
    qToBigEndian(quint32(payload.size()), frame.data());
    frame += payload;
    return frame;
}

InstanceFrame::State InstanceFrame::append(const QByteArray& bytes) {
    if (m_state == State::TooLarge)
        return m_state;
    if (m_state == State::Complete) {
        m_trailing += bytes.size();
        return m_state;
    }
    m_buffer += bytes;
    if (m_buffer.size() < prefixSize)
        return m_state;
    // Read again on each call while Incomplete, since the buffer always starts with the prefix
    // until the frame completes.
    m_declared = qFromBigEndian<quint32>(m_buffer.constData());
    if (m_declared > m_limit) {
        m_buffer.clear();
        m_state = State::TooLarge;
        return m_state;
    }
    // With a declared length of 10, whole is 14: a 20-byte buffer leaves 6 trailing bytes and is
    // cut to 14.
    const qsizetype whole = prefixSize + qsizetype(m_declared);
    if (m_buffer.size() >= whole) {
        m_trailing = m_buffer.size() - whole;
        m_buffer.truncate(whole);
        m_state = State::Complete;
    }
    return m_state;
}

qsizetype InstanceFrame::bodyReceived() const {
    // qMax keeps this at 0 while only part of the prefix has arrived.
    return m_state == State::TooLarge ? 0 : qMax<qsizetype>(0, m_buffer.size() - prefixSize);
}

QByteArray InstanceFrame::payload() const {
    return m_state == State::Complete ? m_buffer.mid(prefixSize) : QByteArray();
}
