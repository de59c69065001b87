#pragma once
// The VBA parser: a cursor over one module's tokens and the recursive-descent
// methods that build its syntax tree. `parse` is the front end's only entry.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vba/ast.h"
#include "vba/lines.h"
#include "vba/token.h"
#include "types/keyed_hash.h"
#include "types/result.h"
#include "types/keyed_hash.h"

namespace parser {

using verdamo_types::Result;
using verdamo_types::Status;

// Parses one module's source text. The first failure ends the parse; its
// message names no position, which `error_at` receives: the span of the token
// where the parse stopped (code points, as LineTable counts them).
Result<ast::Program> parse(std::string_view source, ast::SourceSpan* error_at = nullptr);

// Reads an A1 cell address (blanks around it allowed) as (column, row).
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_addr(std::string_view text);

// What Application gives that means the same written alone: Application.
// (or, inside With Application, a leading dot) in front of it adds nothing.
bool application_gives(std::string_view member);

// The words of the object model a macro writes alone (Range, Cells, Rows,
// Sheets, ThisWorkbook, Union, ...), each the start of a form of its own.
bool is_object_word(std::string_view word);

// The thirteen built-in scalar type names (lower case).
bool is_vba_builtin_type(std::string_view type_name);

inline constexpr uint32_t MAX_NESTING_DEPTH = limits::VBA_BLOCK_NESTING.value;

class Parser {
public:
    explicit Parser(TokenList toks);
    // The text the tokens came from, for the statements a refusal names as written.
    void set_source(std::string_view source) {
        source_ = source;
        lines_ = LineTable(source);
    }
    // The span of the token the parse stands on (where a failure was found).
    ast::SourceSpan current_span() const;

    Result<ast::Program> parse_program();

    // --- cursor ---
    const Tok& cur() const { return peek(0); }
    const Tok& peek(size_t k) const;
    bool at(TokKind k) const { return cur().kind == k; }
    bool at_k(size_t k, TokKind kind) const { return peek(k).kind == kind; }
    const Tok& advance();
    void skip_nl();
    bool is_ident(std::string_view word) const { return is_ident_at(0, word); }
    bool is_ident_at(size_t k, std::string_view word) const;
    bool is_any_ident() const { return at(TokKind::Ident); }
    Status expect_tok(TokKind k);
    Status expect_ident(std::string_view word);
    Result<std::string> consume_ident();
    Result<std::string> consume_str();
    // The address inside Range( ... ): a string literal alone; anything else
    // (Range("A" & i), Range(x)) is refused as not supported.
    Result<std::string> range_address();
    Result<std::string> consume_qualified_type_name();
    void skip_to_eol();
    Status eat_stmt_end();
    void skip_to_stmt_end();
    void eat_empty_parens();  // `()` after a member read: the same read
    // After a property's name (k tokens ahead): neither a further member nor
    // arguments follow, only nothing or `()`. Arguments (.Value(2, 1)) make
    // a member chain, which indexes the value or refuses them.
    bool plain_read_at(size_t k) const;
    bool plain_read_here() const { return plain_read_at(0); }
    bool at_stmt_end() const;  // Colon, Newline or Eof
    // A dot after white space on the same line starts an argument read from
    // the With subject (`.Sort .Range("C1")`), not a member of what precedes.
    bool argument_dot() const;
    // Application.Union(...) and Application.Intersect(...) are Union and
    // Intersect: steps past "Application." when it stands before one.
    void skip_application_range_set();
    // Attribute Name.VB_Description = "...": a line the VBA editor writes
    // inside the procedures it exports.
    bool is_attribute_line() const;
    // Inside With Application, a dot in front of what Application gives
    // alone (.ActiveSheet, .Range("A1")), and inside With VBA a dot in front
    // of any name (.Shell): the dot adds nothing.
    bool application_member_ahead() const;
    // Whether the arguments of a member, from the k-th token ahead (just past
    // its name) to the statement's end, name one with `:=` or leave a position
    // empty (.Open f, , True; .Offset(, 1).Value = v): such a statement is a
    // member chain, whose steps keep names and empty positions.
    bool member_args_need_chain(size_t k = 0) const;
    bool at_line_end() const;  // Newline or Eof
    uint32_t span_start() const;
    size_t token_index() const { return pos_; }
    // The statement from token `first` to the last one consumed, as written
    // (a line continuation reads as one blank); rebuilt from the tokens when
    // the source is not at hand.
    std::string written_since(size_t first) const;

    // --- expressions ---
    Result<ast::Expr> parse_expr();
    Result<ast::ExprList> parse_arg_list();
    // A call's arguments as written: positional ones, a position left empty
    // as Expr::Omitted (Replace(s, a, b, , , vbTextCompare)), then
    // `name:=value`s, each name once, as VBA takes them. names: beside each
    // argument its name (empty when positional); empty when none is named.
    struct CallArgs {
        ast::ExprList args;
        std::vector<std::string> names;
    };
    // How one argument's value is read, given its position and name.
    using ArgValue = Result<ast::Expr> (Parser::*)(size_t position, const std::string& name);
    Result<ast::Expr> arg_value(size_t position, const std::string& name);
    Result<ast::Expr> sheets_add_value(size_t position, const std::string& name);
    // Up to `)` (in_parens; left for the caller) or the statement's end.
    Result<CallArgs> parse_call_arguments(bool in_parens, ArgValue value = &Parser::arg_value);
    // The arguments of name(...) in an expression.
    Result<CallArgs> parse_call_args() { return parse_call_arguments(true); }
    // Whether the argument list that the k-th token starts (the token after
    // its opening parenthesis) names an argument with `:=` or leaves a
    // position empty (`Find(x, , xlValues)`): only a member chain reads those.
    bool named_args_ahead(size_t k) const;
    // At `(` (k tokens ahead): whether exactly one argument stands before its
    // `)`, as in h.Cells(2).
    bool one_argument_at(size_t k) const;
    bool one_argument_ahead() const { return one_argument_at(0); }
    // With `(` k tokens ahead: how far ahead the token after its `)` stands
    // (the line's end when it does not close there).
    size_t after_parens_at(size_t k) const;
    // At `(` after Cells: a row and a column by position, which the Cells
    // forms read; one index, names or empty positions make a chain.
    bool row_col_ahead() const { return at(TokKind::LParen) && !one_argument_ahead() && !named_args_ahead(1); }

    // --- statements ---
    Result<std::optional<ast::Stmt>> parse_stmt();
    // Where a body ends; the closing keyword is left for the caller.
    enum class Stop { EndSub, EndFunction, EndProperty, Loop, Next, CaseArm, IfArm, ElseArm, Wend, EndWith };
    Result<ast::Body> parse_stmts(Stop stop);
    bool stop_holds(Stop stop) const;
    Result<ast::Stmt> parse_simple_stmt_no_eol();
    // The same from the statement's first word, its start already marked.
    Result<ast::Stmt> parse_simple_stmt_body();
    Result<ast::Stmt> parse_ident_stmt();
    // The arguments after a method name; after_call: the statement began
    // with Call, so parentheses hold the list (else they may be the first
    // argument's). lone_in_parens: set when one argument stood alone in
    // parentheses without Call, which makes it a value in a method call.
    Result<ast::ExprList> parse_method_call_args(bool after_call = false, bool* lone_in_parens = nullptr);
    // After the `)` of `name (...)` in a call statement without Call: a comma
    // or an operator follows when the parenthesis was only the first argument's.
    bool closes_first_argument() const;

    // --- object expressions ---
    struct Unmodelled {};
    using ObjResult = Result<std::variant<ast::ObjectExpr, Unmodelled>>;
    ObjResult parse_object_expr();

private:
    friend struct DepthGuard;

    // Module level.
    struct Param {
        std::string name;
        std::optional<std::string> type;
        bool byval = false;
    };
    Result<std::vector<Param>> parse_params();
    Status parse_module_fields(ast::Visibility vis, ast::Program& prog);
    Status parse_procedure(ast::Program& prog, ast::Visibility vis, bool is_static = false);
    Status parse_type_block(ast::Program& prog);
    verdamo_types::Failure enum_refused();
    void warn_line(ast::Program& prog, std::string text, uint32_t start);
    // From "const" of a module-level Const line: its declarators go to constants.
    Status parse_module_const(ast::Program& prog, ast::Visibility vis);
    // The names a declaration declares from token k ahead on: the first name
    // and each one after a comma outside parentheses (Static a As Long, b(3);
    // Const A = 1, B = 2).
    std::vector<std::string> declared_names_ahead(size_t k) const;

    // Control flow.
    Result<ast::Stmt> parse_if();
    Result<ast::Body> parse_elseif_chain();
    Result<ast::Body> parse_else_part();
    Result<ast::Stmt> parse_single_line_if_rest(ast::Expr cond);
    Result<ast::Body> parse_single_line_if_branch_list();
    Result<ast::SpannedStmt> parse_single_line_if_branch();
    Result<ast::Stmt> parse_for();
    Result<ast::Stmt> parse_for_each();
    Result<ast::ForEachSource> parse_for_each_source();
    Result<ast::Stmt> parse_do();
    Result<ast::Stmt> parse_while();
    Result<ast::Stmt> parse_select();
    Result<ast::Stmt::LoopCond> parse_do_cond();
    Result<std::vector<ast::CaseMatch>> parse_case_match_list();
    Result<ast::CaseMatch> parse_case_match();
    Result<ast::Stmt> parse_exit();
    bool is_elseif() const;
    // A procedure header or an End that cannot stand at this point of a body.
    Status check_misplaced_block_word(Stop stop) const;
    bool is_endif_word() const;
    bool is_end_kw(std::string_view second) const;
    Status consume_end_kw(std::string_view second);

    // Simple statements.
    Result<ast::Stmt> parse_call_stmt();
    // After Call: a member chain follows (see parse_call_stmt).
    bool call_of_chain() const;
    // Workbooks.Add with a Template, k tokens ahead: the workbook file it
    // names opened as the new one's template, an effect outside the
    // workbook (a sheet type, xlWBATWorksheet, names none).
    bool workbooks_add_template_at(size_t k) const;
    // The statement from `first_tok` to its end, refused as `what` (such an
    // effect, or New of an object of outside code).
    ast::Stmt refused_to_stmt_end(size_t first_tok, std::string what = "an effect outside the workbook");
    Result<ast::Stmt> parse_bare_stmt(std::string name, size_t first_tok);
    // Skipped statements by the names they are written with (vba/effects.h).
    // The member names after dots up to the statement end, which is reached.
    std::vector<std::string> rest_of_member_path();
    // A member path the interpreter does not carry out on an object the
    // parser knows: refused, harmless or unsupported (with `text`).
    ast::Stmt judged_skip(std::string text, std::vector<std::string> path, size_t first_tok);
    // A member path on a name (or the With subject) judged at run time.
    ast::Stmt target_skip(std::string text, std::optional<std::string> object, std::vector<std::string> path,
                          size_t first_tok, std::optional<ast::MemberStep> call = std::nullopt);
    // The arguments after a member path up to the statement end, as a call of
    // its last member `last`; none (nothing consumed) when they do not parse.
    Result<std::optional<ast::MemberStep>> path_call_args(const std::string& last);
    // The written text of a method call that may be refused, else empty.
    std::string written_if_refused_member(const std::string& member, size_t first_tok) const;
    // ... or of a method of outside code (WScript.Echo).
    std::string written_if_refused(const std::string& object, const std::string& member, size_t first_tok) const;
    // A procedure or statement name whose call is refused: the effect table's
    // statements and the module's Declare procedures.
    bool is_refused_call(const std::string& name) const;
    // The written text of a call of `name` that may be refused: such a
    // procedure or statement, or CallByName, which names at run time the
    // member it calls. Else empty.
    std::string written_if_refusable_call(const std::string& name, size_t first_tok) const;
    void parse_declare(ast::Program& prog);
    bool refused_class(const std::string& type) const;

    // Declarations.
    // is_static: a Static line, read as Dim's declarators.
    Result<ast::Stmt> parse_dim(bool is_static = false);
    Result<ast::Stmt> parse_dim_declarator();
    Result<ast::ArrayDim> parse_array_dim();
    Result<ast::Stmt> parse_redim();
    Result<ast::Stmt> parse_erase();
    // One `name [As type] = value` of a Const line, in a procedure or a module.
    struct ConstDeclarator {
        std::string name;
        std::string type;
        ast::Expr value;
    };
    Result<ConstDeclarator> parse_const_declarator();
    Result<ast::Stmt> parse_const();
    Result<ast::Stmt> parse_set();

    // Range and Cells.
    Result<ast::Stmt> parse_range_stmt();
    Result<ast::Stmt> parse_cell_write_stmt();
    // "row, col)" after the "(" of a Cells(...) form.
    Result<std::pair<ast::Expr, ast::Expr>> parse_row_col_close();
    Result<ast::Expr> parse_range_expr();
    Result<ast::Expr> parse_cells_expr();
    std::string tokens_text(size_t from, size_t to) const;

    // Sheets, workbooks, application, rows and columns.
    // The key of Sheets(...), Worksheets(...) or Workbooks(...): a name or a
    // position, any expression.
    Result<ast::Expr> parse_sheet_key();
    // Sheets(key) as the qualifier of what follows: a literal key as it is,
    // any other wrapped in the call that names a sheet, so that no chain
    // takes the key for an object of its own (Sheets(names(1)).Range(...)).
    static ast::Expr sheet_qualifier(ast::Expr key);
    static ast::Expr workbook_object(ast::Expr key);
    Result<ast::Stmt> parse_sheets_stmt();
    Result<ast::Stmt> parse_sheets_add();
    // The arguments of Sheets.Add after its name: (...) or, given
    // `without_parens`, a list running to the statement's end.
    Result<ast::MemberStep> parse_sheets_add_step(bool without_parens);
    Result<ast::Expr> parse_sheet_ref_arg();
    Result<ast::Stmt> parse_sheet_property_write(ast::Expr sheet);
    Result<ast::Expr> parse_sheet_cell_read();
    Result<ast::Expr> parse_sheet_property_read(ast::Expr sheet);
    Result<ast::Stmt> parse_workbook_qualified_stmt();
    Result<ast::Expr> parse_workbook_qualified_read();
    Result<ast::Expr> parse_workbooks_member_read();
    Result<ast::Stmt> parse_application_stmt();
    Result<ast::Stmt> parse_rows_cols_stmt();
    Result<ast::Expr> parse_rows_cols_count(const char* word, ast::Expr result);

    // Member chains on ranges, sheets and the workbook (parse_chain.cpp). Both
    // read from token `from`: a first member without its dot unless
    // `leading_dot`, then every `.name[(args)]` that follows. base: the sheet
    // qualifier or object variable the chain starts from; none: the With
    // subject.
    Result<ast::Stmt> parse_member_chain_stmt(std::optional<ast::Expr> base, size_t from, bool leading_dot);
    Result<ast::Expr> parse_member_chain_expr(std::optional<ast::Expr> base, size_t from, bool leading_dot);
    Result<std::vector<ast::MemberStep>> parse_member_steps(bool leading_dot);
    Status parse_step_args(ast::MemberStep& step, bool in_parens, bool sheets_add = false);

    // Object expressions and With.
    Result<ast::ObjectExpr> parse_object_suffix(ast::ObjectExpr base);
    Result<ast::Stmt> parse_with();
    Result<ast::Stmt> finish_with(ast::WithTarget target);
    Result<ast::Stmt> parse_with_dot_stmt();
    Result<ast::Stmt> finish_with_dot(ast::WithMember member, const std::string& text);
    std::vector<std::string> parse_dot_field_chain();
    // A With subject whose members read as the names written alone (see
    // application_member_ahead): Application, or VBA's library.
    enum class WithSubject : uint8_t { Other, Application, Library };
    Result<ast::Body> parse_with_body(WithSubject subject = WithSubject::Other);

    // Collections, errors, MsgBox, WorksheetFunction.
    Result<ast::Stmt> parse_collection_method_stmt(std::optional<std::string> target,
                                                   const std::string& method);
    Result<ast::Stmt> parse_err_stmt();
    Result<ast::Stmt> parse_on_error();
    Result<ast::Stmt> parse_msgbox();
    Result<ast::Expr> parse_wsf_expr();
    Result<ast::Expr> parse_application_wsf_expr();
    Result<ast::Stmt> parse_wsf_call_stmt();
    Result<ast::Expr> parse_wsf_tail(bool application = false);

    // Expression levels.
    Result<ast::Expr> parse_or();
    Result<ast::Expr> parse_and();
    Result<ast::Expr> parse_not_level();
    Result<ast::Expr> parse_concat();
    Result<ast::Expr> parse_additive();
    Result<ast::Expr> parse_modop();
    Result<ast::Expr> parse_intdiv();
    Result<ast::Expr> parse_term();
    Result<ast::Expr> parse_unary();
    Result<ast::Expr> parse_pow_operand();
    Result<ast::Expr> parse_primary();
    // A call's result indexed, as many times as written: Split(s)(1), P()(1).
    Result<ast::Expr> parse_index_suffix(ast::Expr base);
    // (dims) of an array declaration (module level or Dim), at its opening parenthesis.
    Result<std::vector<ast::ArrayDim>> parse_field_dims();
    Result<ast::Expr> parse_identifier_primary();
    Result<ast::Expr> parse_name_primary();
    Result<ast::Expr> parse_with_relative();
    using MatchOp = std::optional<ast::BinOp> (*)(const Parser&);
    Result<ast::Expr> fold_level(ast::Expr left, uint32_t left_height,
                                 Result<ast::Expr> (Parser::*next)(), MatchOp match);
    Result<ast::Expr> binary_level(Result<ast::Expr> (Parser::*next)(), MatchOp match);

    // Nesting depth: blocks and the recursive expression forms count one level
    // each; `last_depth_` is the height of the expression just parsed.
    enum class Nest { Expr, Block };
    Status enter(Nest kind);
    void leave() { --depth_; }
    static verdamo_types::Failure depth_failure(Nest kind);
    // Runs one operand parse and reports the height of what it built.
    template <typename F>
    Result<ast::Expr> measured(F&& f, uint32_t& height);
    void note_leaf() { if (depth_ + 1 > peak_) peak_ = depth_ + 1; }

    // The procedure whose body is being read, for the messages of misplaced
    // headers and End lines.
    struct Procedure {
        const char* kind = "Sub";
        std::string name;
    };
    Procedure procedure_;
    size_t stmt_first_ = 0;  // token where the statement being read starts
    verdamo_types::TextSet declared_;  // names of Declare lines read so far
    // Words of the object model (Rows, Cells, Range, Sheets, ...) that the
    // module or the procedure being read declares as variables: there the
    // word alone is the variable (Dim rows: rows is the number, r.Rows and
    // Rows(2) of another name the member). Module-level ones, and the
    // procedure's parameters and declarations read so far.
    verdamo_types::TextSet module_variables_;
    verdamo_types::TextSet procedure_variables_;
    void declare_variable(const std::string& name, bool module_level = false);
public:
    // Whether `word` stands for a variable of that name where it is read.
    bool names_variable(std::string_view word) const {
        return (!procedure_variables_.empty() && procedure_variables_.count(word)) ||
               (!module_variables_.empty() && module_variables_.count(word));
    }
private:
    std::vector<WithSubject> with_subjects_;    // per open With body
    std::string_view source_;
    LineTable lines_;
    // The line of a statement starting at `start` (0 without the source).
    uint32_t line_at(uint32_t start) const { return lines_.empty() ? 0 : lines_.line_of(start); }
    // Code point index and byte offset of one position in the source: spans
    // count code points, and the statements asked for come in source order.
    mutable size_t cursor_cp_ = 0;
    mutable size_t cursor_byte_ = 0;
    size_t mark_cp_ = 0;  // the same at the start of the statement being read
    size_t mark_byte_ = 0;
    size_t byte_offset(uint32_t cp) const;
    // Notes where the statement being read starts.
    void mark_statement_start();

    std::vector<Tok> tokens_;
    std::vector<ast::SourceSpan> spans_;
    size_t pos_ = 0;
    uint32_t depth_ = 0;
    uint32_t peak_ = 0;
    bool depth_failed_ = false;
};

}  // namespace parser

namespace parser {

// Leaves a nesting level on every path out of the construct that entered it.
struct DepthGuard {
    Parser& p;
    ~DepthGuard() { p.leave(); }
};

}  // namespace parser
