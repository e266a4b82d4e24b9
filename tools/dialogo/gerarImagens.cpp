// Draws the pictures of the suite's dialogs into a folder: the four 204 x 204 icons of the
// message dialog (24 bits per pixel, flat background that the dialog keys out as transparent),
// the small pictures of its buttons and the marks of the e-mail list. The PNGs it writes are
// committed under src/dialogs/imagens and compiled into the program as Qt resources; run it
// again only to change their look:  dialogoImagens src/dialogs/imagens
#include <cstdio>
#include <functional>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int cLadoIcone = 204;
constexpr int cLadoBotao = 16;
// The bottom-left pixel is the transparent colour of a picture: the dialog's default face colour,
// so that the anti-aliased edges also look right where transparency is off.
const QColor cFundoIcone(0xF0, 0xF0, 0xF0);

using TDesenho = std::function<void(QPainter&)>;

void desenharSimbolo(QPainter& p, const QString& simbolo, const QColor& cor, int topo)
{
    QFont fonte("DejaVu Sans");
    fonte.setBold(true);
    fonte.setPixelSize(130);
    p.setFont(fonte);
    p.setPen(cor);
    p.drawText(QRect(0, topo, cLadoIcone, cLadoIcone - topo), Qt::AlignCenter, simbolo);
}

void desenharCirculo(QPainter& p, const QColor& claro, const QColor& escuro)
{
    QRadialGradient gradiente(QPointF(80, 70), 140);
    gradiente.setColorAt(0, claro);
    gradiente.setColorAt(1, escuro);
    p.setPen(QPen(escuro.darker(130), 6));
    p.setBrush(gradiente);
    p.drawEllipse(QRectF(10, 10, 184, 184));
}

void informacao(QPainter& p)
{
    desenharCirculo(p, QColor(0x7F, 0xB2, 0xF0), QColor(0x1C, 0x5F, 0xB8));
    desenharSimbolo(p, "i", Qt::white, 0);
}

void questao(QPainter& p)
{
    desenharCirculo(p, QColor(0x8E, 0xD1, 0x8C), QColor(0x2E, 0x7D, 0x32));
    desenharSimbolo(p, "?", Qt::white, 0);
}

void erro(QPainter& p)
{
    desenharCirculo(p, QColor(0xF2, 0x8B, 0x82), QColor(0xB7, 0x1C, 0x1C));
    p.setPen(QPen(Qt::white, 26, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(66, 66), QPointF(138, 138));
    p.drawLine(QPointF(138, 66), QPointF(66, 138));
}

void alerta(QPainter& p)
{
    QPainterPath triangulo;
    triangulo.moveTo(102, 12);
    triangulo.lineTo(194, 184);
    triangulo.lineTo(10, 184);
    triangulo.closeSubpath();
    QLinearGradient gradiente(0, 12, 0, 184);
    gradiente.setColorAt(0, QColor(0xFF, 0xE0, 0x66));
    gradiente.setColorAt(1, QColor(0xF5, 0xA6, 0x23));
    p.setPen(QPen(QColor(0xA0, 0x6A, 0x00), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(gradiente);
    p.drawPath(triangulo);
    desenharSimbolo(p, "!", QColor(0x33, 0x22, 0x00), 40);
}

void marcaCerta(QPainter& p)
{
    p.setPen(QPen(QColor(0x2E, 0x7D, 0x32), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
}

void marcaErrada(QPainter& p)
{
    p.setPen(QPen(QColor(0xC6, 0x28, 0x28), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

void cancelar(QPainter& p)
{
    p.setPen(QPen(QColor(0xC6, 0x28, 0x28), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
}

bool gravarIcone(const QDir& pasta, const QString& nome, const TDesenho& desenho)
{
    QImage imagem(cLadoIcone, cLadoIcone, QImage::Format_RGB888);
    imagem.fill(cFundoIcone);
    {
        QPainter p(&imagem);
        p.setRenderHint(QPainter::Antialiasing);
        desenho(p);
    }
    return imagem.save(pasta.filePath(nome + ".png"), "PNG");
}

bool gravarBotao(const QDir& pasta, const QString& nome, const TDesenho& desenho)
{
    QImage imagem(cLadoBotao, cLadoBotao, QImage::Format_ARGB32);
    imagem.fill(Qt::transparent);
    {
        QPainter p(&imagem);
        p.setRenderHint(QPainter::Antialiasing);
        desenho(p);
    }
    return imagem.save(pasta.filePath(nome + ".png"), "PNG");
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication aplicacao(argc, argv);  // text drawing needs the font database
    if (argc != 2) {
        std::fprintf(stderr, "uso: dialogoImagens <pasta>\n");
        return 2;
    }
    const QDir pasta(QString::fromLocal8Bit(argv[1]));
    const bool gravou = gravarIcone(pasta, "INFORMACAO", informacao) && gravarIcone(pasta, "QUESTAO", questao) &&
                        gravarIcone(pasta, "ERRO", erro) && gravarIcone(pasta, "ALERTA", alerta) &&
                        gravarBotao(pasta, "BTN_CERTO", marcaCerta) && gravarBotao(pasta, "BTN_ERRADO", marcaErrada) &&
                        gravarBotao(pasta, "BTN_CANCELAR", cancelar);
    if (!gravou) {
        std::fprintf(stderr, "Falha ao gravar as imagens em %s\n", argv[1]);
        return 1;
    }
    return 0;
}
