/*
 * Shows the recordings of a RecordingListModel through a RecordingFilter proxy, with a search
 * field and a scope box above the list that both feed the filter. Three counter buttons show the
 * model's per-problem counts, and any of them switches the scope to recordings that need
 * attention. Selection is reported as a recording's base string through selectionChanged. select()
 * turns a base back into a list row, clearing the search and scope when they hide it.
 * refreshCounters follows the model's countsChanged, and refreshEmpty follows the filter's row
 * changes.
 */
#include "library/RecordingListView.h"

#include "design/DesignSystem.h"
#include "design/Icons.h"
#include "library/RecordingFilter.h"
#include "library/RecordingListModel.h"
#include "library/RecordingRowDelegate.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds one counter button with only its icon and the shared tooltip. Its text and visibility are
// set later by refreshCounters. It has no parent yet and is reparented once its layout is
// installed on the view.
QToolButton* counter(const QString& name, const QString& symbol, const QColor& colour)
{
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIcon(Icons::tinted(symbol, colour));
    b->setAutoRaise(true);
    b->setToolTip(QStringLiteral("只看需要处理的"));
    return b;
}

} // namespace

RecordingListView::RecordingListView(RecordingListModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_filter(new RecordingFilter(this))
{
    // The filter holds a pointer to the model, so the model must outlive this view.
    m_filter->setSource(&m_model);

    m_speakers = counter(QStringLiteral("speakersCounter"), QStringLiteral("person.2"), DS::warn);
    m_failed = counter(QStringLiteral("failedCounter"), QStringLiteral("exclamationmark.triangle"),
                       DS::bad);
    m_stuck = counter(QStringLiteral("stuckCounter"), QStringLiteral("arrow.triangle.2.circlepath"),
                      DS::bad);
    auto* counters = new QHBoxLayout;
    counters->setContentsMargins(0, 0, 0, 0);
    counters->addWidget(m_speakers);
    counters->addWidget(m_failed);
    counters->addWidget(m_stuck);
    counters->addStretch(1);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("搜索：标题、日期、计划、说过的话"));
    m_search->setAccessibleName(QStringLiteral("搜索录音"));
    m_search->setClearButtonEnabled(true);
    // The hint stays whole at any text size: the field is at least as wide as it.
    const QFontMetrics metrics = m_search->fontMetrics();
    // Minimum width is the hint's width plus two line heights of room. For example, a 300 px hint
    // with 20 px lines gives 340 px.
    m_search->setMinimumWidth(metrics.horizontalAdvance(m_search->placeholderText()) +
                              2 * metrics.height());
    m_scope = new QComboBox;
    m_scope->setObjectName(QStringLiteral("scope"));
    m_scope->setAccessibleName(QStringLiteral("按状态筛选"));
    // Each entry stores its Scope as int data, so the handler and findData work by value. select()
    // still assumes entry 0 is Scope::all.
    m_scope->addItem(QStringLiteral("全部"), int(RecordingFilter::Scope::all));
    m_scope->addItem(QStringLiteral("需要处理"), int(RecordingFilter::Scope::needsAttention));
    m_scope->addItem(QStringLiteral("在录音笔上"), int(RecordingFilter::Scope::onPen));
    m_scope->addItem(QStringLiteral("已标星"), int(RecordingFilter::Scope::starred));
    auto* find = new QHBoxLayout;
    find->setContentsMargins(0, 0, 0, 0);
    find->addWidget(m_search, 1);
    find->addWidget(m_scope);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("recordings"));
    m_list->setAccessibleName(QStringLiteral("录音列表"));
    // The view shows the proxy, so every index it gives is a proxy index. Source rows must go
    // through mapFromSource.
    m_list->setModel(m_filter);
    m_list->setItemDelegate(new RecordingRowDelegate(m_list));
    // Lets the view take one row height for every row instead of measuring each.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_empty = new QLabel(QStringLiteral("没有符合的录音"));
    m_empty->setObjectName(QStringLiteral("noMatch"));
    m_empty->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(counters);
    layout->addLayout(find);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_empty);

    connect(m_search, &QLineEdit::textChanged, m_filter, &RecordingFilter::setSearchText);
    // Reads the Scope back from the chosen entry's data rather than from its position.
    connect(m_scope, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_filter->setScope(RecordingFilter::Scope(m_scope->itemData(i).toInt()));
    });
    // Every counter leads to the same scope. Setting the combo fires currentIndexChanged, which
    // updates the filter. If that scope is already chosen, nothing changes.
    for (QToolButton* b : {m_speakers, m_failed, m_stuck}) {
        connect(b, &QToolButton::clicked, this, [this] {
            m_scope->setCurrentIndex(
                m_scope->findData(int(RecordingFilter::Scope::needsAttention)));
        });
    }
    // Follows the current index rather than the selection, because selected() also reads the
    // current index.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { Q_EMIT selectionChanged(selected()); });
    connect(&m_model, &RecordingListModel::countsChanged, this,
            &RecordingListView::refreshCounters);
    // Filtering adds and removes proxy rows through these signals, so each change rechecks the
    // no-match label.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_filter, signal, this, &RecordingListView::refreshEmpty);
    }
    connect(m_filter, &QAbstractItemModel::modelReset, this, &RecordingListView::refreshEmpty);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &RecordingListView::refreshEmpty);

    // Ctrl+F finds, from anywhere in the window.
    auto* focusSearch = new QShortcut(QKeySequence::Find, this);
    focusSearch->setContext(Qt::WindowShortcut);
    connect(focusSearch, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    // Down from the search field goes to the list.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_list->setFocus(Qt::TabFocusReason);
        // Picks the first row only when nothing is current, so an earlier choice survives. With no
        // rows, only the focus moves.
        if (!m_list->currentIndex().isValid() && m_filter->rowCount() > 0) {
            m_list->setCurrentIndex(m_filter->index(0, 0));
        }
    });

    setTabOrder(m_search, m_scope);
    setTabOrder(m_scope, m_list);
    // Sets the initial state before any model signal arrives.
    refreshCounters();
    refreshEmpty();
}

// nullopt clears the selection, and clearing also drops the current index, so the currentChanged
// connection reports nullopt. A base the model does not know leaves everything as it was.
void RecordingListView::select(const std::optional<QString>& base)
{
    if (!base) {
        m_list->selectionModel()->clear();
        return;
    }
    const std::optional<int> row = m_model.rowOf(*base);
    if (!row) {
        return;
    }
    // A recording hidden by the search or scope maps to an invalid proxy index.
    QModelIndex index = m_filter->mapFromSource(m_model.index(*row, 0));
    if (!index.isValid()) {
        m_search->clear();
        m_scope->setCurrentIndex(0);
        // After the search is cleared and the scope is reset to its first entry, the mapping is
        // tried again.
        index = m_filter->mapFromSource(m_model.index(*row, 0));
    }
    m_list->setCurrentIndex(index);
    m_list->scrollTo(index);
}

std::optional<QString> RecordingListView::selected() const
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid()) {
        return std::nullopt;
    }
    // Gives the base stored in BaseRole of the current row.
    return current.data(RecordingListModel::BaseRole).toString();
}

void RecordingListView::refreshCounters()
{
    // A zero count hides its button but still rewrites the button's text and accessible name.
    const auto show = [](QToolButton* b, const QString& word, int n) {
        b->setVisible(n > 0);
        b->setText(word + QStringLiteral(" %1").arg(n));
        b->setAccessibleName(word + QStringLiteral(" %1 条，点一下只看需要处理的").arg(n));
    };
    show(m_speakers, QStringLiteral("待认人"), m_model.count(Triage::Problem::speakers));
    show(m_failed, QStringLiteral("失败"), m_model.count(Triage::Problem::failed));
    show(m_stuck, QStringLiteral("卡住"), m_model.count(Triage::Problem::stuck));
}

void RecordingListView::refreshEmpty()
{
    // Shows the label only when the filter hides every row of a non-empty model. With 5 recordings
    // and 0 matches it shows; with 0 recordings it stays hidden.
    m_empty->setVisible(m_filter->rowCount() == 0 && m_model.rowCount() > 0);
}
