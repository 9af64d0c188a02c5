/* Resource and control ids, shared by the resource script and the code. */
#ifndef QUOTARION_RES_RESOURCE_H
#define QUOTARION_RES_RESOURCE_H

/* Templates, menus, pictures. */
#define IDD_PANEL 101
#define IDR_MAINMENU 102
#define IDI_QUOTARION 115
#define IDD_ADDSTOCK 116
#define IDD_ABOUT 117
#define IDI_TRAY 135
#define IDB_LOGO 137
#define IDB_ADDSTOCK 138
#define IDB_DELETESTOCK 139
/* The toolbar pictures and the logo drawn larger, for screens scaled to 150 and
 * 200 per cent (the window takes the size nearest its scale). */
#define IDB_ADDSTOCK_48 140
#define IDB_DELETESTOCK_48 141
#define IDB_ADDSTOCK_64 142
#define IDB_DELETESTOCK_64 143
#define IDB_LOGO_150 144
#define IDB_LOGO_200 145

/* Panel (IDD_PANEL). */
#define IDC_STOCKLIST 1001
#define IDC_PRICE_BOTTOM 1007
#define IDC_PRICE_MIDDLE 1008
#define IDC_CHART 1092
#define IDC_PRICE_TOP 1093

/* Add-stock dialog (IDD_ADDSTOCK). */
#define IDC_TICKER_EDIT 1073
#define IDC_ADD 1084

/* About dialog (IDD_ABOUT). */
#define IDC_ABOUT_ICON 1094
#define IDC_ABOUT_NAME 1095
#define IDC_ABOUT_VERSION 1096
#define IDC_ABOUT_RIGHTS 1097
#define IDC_ABOUT_WEBLABEL 1098
#define IDC_ABOUT_LINK 1099

/* Toolbar commands of the panel. */
#define IDC_TB_ADDSTOCK 0
#define IDC_TB_DELETESTOCK 1

/* Main menu. */
#define IDM_ABOUT 40005
#define IDM_ADDSTOCK 40006
#define IDM_REMOVESTOCK 40008
#define IDM_EXIT 40010
#define IDM_PRODUCTWEB 40012

/* The panel's settle timer for the chart following the selection, and the
 * stock list's tip for cut cells. */
#define IDC_CHART_FOLLOW_TIMER 1250
#define IDC_LIST_TIPS 1251

/* The notification-area icon's menu ("Exit" is IDM_EXIT). */
#define IDM_TRAY_OPEN 40150

#endif
