/*
 * Lists transcript search hits. setHits fills a QListWidget with one item per hit, storing the
 * base, start time in ms, a snippet and a caption in custom roles. HitDelegate paints each item's
 * snippet and caption as rich text in a fixed-height row. A click or an activation emits
 * chosen(base, startMs). The widget shows itself only while it has hits.
 */
#include "library/TranscriptHitList.h"

#include "design/DesignSystem.h"
#include "format/Fmt.h"
#include "transcripts/TranscriptQuery.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Inset on each side of a row, used by both paint and sizeHint.
constexpr int padding = 4;
// Characters either side of the match: two lines of a list about as wide as the library's.
constexpr int snippetContext = 16;

// A title hit shows a title label and the formatted base. Otherwise the caption is speaker, time
// label and title, using the hit's own title when it is present and non-empty and the formatted
// base when it is not. A hit deleted on the service adds one more part. Parts are joined by " · ",
// so three parts give two separators.
QString caption(const TranscriptHit& hit)
{
    QStringList parts =
        hit.inTitle
            ? QStringList{u"标题"_s, Fmt::title(hit.base)}
            : QStringList{hit.speaker, TranscriptQuery::timeLabel(hit.startMs),
                          hit.title && !hit.title->isEmpty() ? *hit.title : Fmt::title(hit.base)};
    if (hit.serviceDeleted)
        parts << u"Mindvault里已删除"_s;
    return parts.join(u" · "_s);
}

// Paints a hit: the snippet (up to two lines) and the caption below it, in the highlight's text
// colour when chosen so the muted caption does not vanish into the highlight.
class HitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // Clearing the text lets the style draw the background, selection and focus without any
        // text; the text comes from the document below.
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        o.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, widget);

        const bool chosen = option.state & QStyle::State_Selected;
        const QColor text =
            option.palette.color(chosen ? QPalette::HighlightedText : QPalette::Text);
        const QColor muted = chosen ? text : DS::muted;
        QTextDocument doc;
        doc.setDefaultFont(option.font);
        doc.setDocumentMargin(0);
        // The snippet goes in as it is, so its markup renders, while the caption is escaped so it
        // shows literally. Both colours come in as names in the inline styles.
        doc.setHtml(u"<div style=\"color:%1\">%2</div><div style=\"color:%3\">%4</div>"_s.arg(
            text.name(), index.data(TranscriptHitList::SnippetRole).toString(), muted.name(),
            index.data(TranscriptHitList::CaptionRole).toString().toHtmlEscaped()));
        const QRect area = option.rect.adjusted(padding, padding, -padding, -padding);
        doc.setTextWidth(area.width());
        painter->save();
        painter->translate(area.topLeft());
        const QRect clip(0, 0, area.width(), area.height());
        // Clipping keeps text that outgrows the row from painting over its neighbours.
        painter->setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        // Text the inline styles leave uncoloured uses the same colour as the snippet.
        context.palette.setColor(QPalette::Text, text);
        doc.documentLayout()->draw(painter, context);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Every row has the same height: three line spacings plus padding above and below. For
        // example, 18 px spacing gives 3*18 + 8 = 62 px, which matches setUniformItemSizes.
        return {option.rect.width(), 3 * option.fontMetrics.lineSpacing() + 2 * padding};
    }
};

} // namespace

TranscriptHitList::TranscriptHitList(QWidget* parent)
    : QWidget(parent), m_header(new QLabel), m_list(new QListWidget)
{
    setObjectName(u"transcriptHits"_s);
    m_list->setObjectName(u"transcriptHitList"_s);
    m_list->setAccessibleName(u"转写里的搜索结果"_s);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(true);
    // The delegate is parented to the list, so it goes with the list.
    m_list->setItemDelegate(new HitDelegate(m_list));
    auto* layout = new QVBoxLayout(this);
    // Flush with the recording list above.
    layout->setContentsMargins(0, 4, 0, 0);
    m_header->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(m_header);
    layout->addWidget(m_list, 1);
    // Clicks and activations share one handler, so both deliver the same base and start time.
    const auto choose = [this](QListWidgetItem* item) {
        Q_EMIT chosen(item->data(BaseRole).toString(), item->data(StartRole).toLongLong());
    };
    connect(m_list, &QListWidget::itemClicked, this, choose);
    connect(m_list, &QListWidget::itemActivated, this, choose);
    // Starts hidden until setHits brings hits.
    hide();
}

void TranscriptHitList::setHits(const QString& query, const QList<TranscriptHit>& hits, bool more)
{
    // Clearing comes first so that an empty result also removes the old items; the header then
    // keeps its old text, hidden.
    m_list->clear();
    setVisible(!hits.isEmpty());
    if (hits.isEmpty())
        return;
    // more marks a capped result, so the header gives the count as a lower bound.
    m_header->setText(more ? u"转写里找到不止 %1 处，先列出这些"_s.arg(hits.size())
                           : u"转写里找到 %1 处"_s.arg(hits.size()));
    // Normalised once and used to cut every hit's snippet.
    const QString needle = TranscriptQuery::normalized(query);
    for (const TranscriptHit& hit : hits) {
        const QString line = caption(hit);
        // The display text is never painted, since the delegate clears it, but it is the item's
        // plain-text form for the view.
        auto* item = new QListWidgetItem(TranscriptQuery::oneLine(hit.text) + u" — "_s + line);
        item->setData(BaseRole, hit.base);
        // Stored as qlonglong so the chosen handler reads it back with toLongLong.
        item->setData(StartRole, qlonglong(hit.startMs));
        item->setData(SnippetRole, TranscriptQuery::snippet(hit.text, needle, snippetContext));
        item->setData(CaptionRole, line);
        m_list->addItem(item);
    }
}
